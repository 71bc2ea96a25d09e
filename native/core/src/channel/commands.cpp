#include "veltrow/channel/commands.h"

#include <simdjson.h>

#include <chrono>
#include <thread>

#include "channel/command_arguments.h"
#include "exchange/codec_internal.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/store.h"

namespace veltrow {
namespace {

enum class Requirement { required, optional };

// The pause between two attempts of a save during a close.
constexpr std::chrono::milliseconds close_retry_pause{50};

// Looks up and decodes one workspace argument. An optional argument that is absent or null gives
// std::nullopt. Any failure is already worded as the command's argument failure.
Result<std::optional<AppData>> read_workspace_argument(const CommandRequest& request,
                                                       std::string_view argument,
                                                       Requirement requirement) {
    const std::string_view command = request.name;
    simdjson::dom::parser parser;
    auto parsed = detail::parse_arguments(parser, request, command, argument);
    if (!parsed) {
        return std::move(parsed).failure();
    }
    const simdjson::dom::element arguments = parsed.value();
    simdjson::dom::element value;
    const bool present = arguments.is_object() &&
                         arguments.get_object().at_key(argument).get(value) == simdjson::SUCCESS;
    // An optional workspace may be absent or null alike; a required one must be present, and a
    // null there is reported by the decoder as a value of the wrong kind.
    if (requirement == Requirement::optional && (!present || value.is_null())) {
        return std::optional<AppData>();
    }
    if (!present) {
        return detail::missing_argument(command, argument);
    }
    auto decoded = detail::decode_app_data(value);
    if (!decoded) {
        return detail::invalid_args(command, argument, decoded.error());
    }
    return std::optional<AppData>(std::move(decoded).value());
}

Result<std::string> load_data(const CommandRequest& request, const DataDirectoryLookup& lookup,
                              StoreSession& session) {
    auto offer = read_workspace_argument(request, "initialData", Requirement::optional);
    if (!offer) {
        return std::move(offer).failure();
    }
    auto stored = load_into_session(lookup, offer.value(), session);
    if (!stored) {
        return std::move(stored).failure();
    }
    return encode_app_data(*stored.value());
}

Result<std::string> save_data(const CommandRequest& request, const DataDirectoryLookup& lookup,
                              StoreSession& session) {
    auto data = read_workspace_argument(request, "data", Requirement::required);
    if (!data) {
        return std::move(data).failure();
    }
    // A store that another program holds is waited for as long as a save waits. While the window
    // closes, a save that still finds it locked is tried again until the close wants its answer:
    // the other program may let go in time, and the person's last change is at stake.
    for (;;) {
        auto saved = save_stored_workspace(lookup, std::move(*data.value()), session);
        if (saved)
            return std::string("null");
        if (saved.kind() != FailureKind::busy || session.close_answer_by->load() == 0 ||
            write_wait_milliseconds(session) <= close_retry_pause.count())
            return std::move(saved).failure();
        // A lock that is refused without waiting (SQLite does so to break a deadlock) must not
        // make this loop spin.
        std::this_thread::sleep_for(close_retry_pause);
    }
}

}  // namespace

Result<AppData> workspace_of_save(std::string_view args) {
    const CommandRequest request{save_data_command, args};
    auto data = read_workspace_argument(request, "data", Requirement::required);
    if (!data) {
        return std::move(data).failure();
    }
    return std::move(*data.value());
}

std::optional<Result<std::string>> run_workspace_command(const CommandRequest& request,
                                                         const DataDirectoryLookup& lookup,
                                                         StoreSession& session) {
    if (request.name == load_data_command) {
        return load_data(request, lookup, session);
    }
    if (request.name == save_data_command) {
        return save_data(request, lookup, session);
    }
    return std::nullopt;
}

}  // namespace veltrow
