/*
 * Turns a request's payload into a JSON tree and words the failures on the way. A missing key, a
 * bytes payload and broken JSON share one opening and the kind invalid_input, because each is
 * worded through invalid_args.
 */
#include "channel/command_arguments.h"

#include <string>

#include "exchange/codec_internal.h"

namespace veltrow::detail {

Failure invalid_args(std::string_view command, std::string_view argument, std::string_view reason) {
    std::string text = "invalid args `";
    text.append(argument).append("` for command `").append(command).append("`: ").append(reason);
    return Failure{std::move(text), {}, FailureKind::invalid_input};
}

// For the key url of open_url the text reads "invalid args `url` for command `open_url`: command
// open_url missing required key url".
Failure missing_argument(std::string_view command, std::string_view argument) {
    return invalid_args(
        command, argument,
        "command " + std::string(command) + " missing required key " + std::string(argument));
}

Result<simdjson::dom::element> parse_arguments(simdjson::dom::parser& parser,
                                               const CommandRequest& request,
                                               std::string_view command,
                                               std::string_view argument) {
    if (request.kind == PayloadKind::bytes) {
        return invalid_args(command, argument,
                            "command " + std::string(command) + " expected a value for key " +
                                std::string(argument) + " but the IPC call used a bytes payload");
    }
    simdjson::dom::element root;
    if (auto code = parser.parse(request.payload.data(), request.payload.size()).get(root);
        code != simdjson::SUCCESS) {
        return invalid_args(command, argument, invalid_json(code).text);
    }
    // Valid JSON of any shape passes, `[]` or `3` included, so a caller that needs an object
    // checks for one itself.
    return root;
}

}  // namespace veltrow::detail
