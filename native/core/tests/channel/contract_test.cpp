// Runs the request and reply pairs in contract/, which the page's bridge tests read too, against
// a fresh store, so the two halves cannot drift apart in names, shapes or failure texts.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "test_support.h"
#include "veltrow/channel/commands.h"

#ifndef VELTROW_CONTRACT_DIR
#error "VELTROW_CONTRACT_DIR must name the folder of the shared request/reply fixtures"
#endif

namespace veltrow {
namespace {

TEST(Contract, EveryRequestGetsTheReplyOrFailureBothHalvesExpect) {
    simdjson::dom::parser parser;
    simdjson::dom::element fixture;
    ASSERT_EQ(
        parser.load(std::string(VELTROW_CONTRACT_DIR) + "/workspace-commands.json").get(fixture),
        simdjson::SUCCESS);
    simdjson::dom::array steps;
    ASSERT_EQ(fixture["steps"].get_array().get(steps), simdjson::SUCCESS);
    ASSERT_GT(steps.size(), 0u);

    testing::TempDir dir;
    StoreSession session;
    for (simdjson::dom::element step : steps) {
        std::string_view label, command;
        ASSERT_EQ(step["label"].get_string().get(label), simdjson::SUCCESS);
        ASSERT_EQ(step["command"].get_string().get(command), simdjson::SUCCESS);
        SCOPED_TRACE(std::string(label));
        const std::string args = simdjson::minify(step["args"]);
        auto answer = run_workspace_command(CommandRequest{command, args},
                                            testing::lookup_in(dir.path()), session);
        ASSERT_TRUE(answer.has_value());
        simdjson::dom::element reply;
        if (step["reply"].get(reply) == simdjson::SUCCESS) {
            ASSERT_TRUE(*answer) << answer->error();
            // The native encoder writes members in field order without white space, as the
            // fixture's replies are written.
            EXPECT_EQ(answer->value(), simdjson::minify(reply));
        } else {
            std::string_view failure;
            ASSERT_EQ(step["failure"].get_string().get(failure), simdjson::SUCCESS);
            ASSERT_FALSE(*answer) << "answered " << answer->value();
            EXPECT_EQ(answer->error(), failure);
        }
    }
}

}  // namespace
}  // namespace veltrow
