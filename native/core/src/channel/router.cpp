/*
 * Answers one command with JSON text or a failure. route_command offers the request to the
 * workspace commands first, which share the store session, then looks its name up in a fixed
 * table; a name found in neither is refused. The handlers that take arguments keep one order:
 * parse the arguments object, read and check its members, and only then call a facility of the
 * shell or write a file, so a request refused for its arguments has changed nothing.
 */
#include "veltrow/channel/router.h"

#include <simdjson.h>

#include <array>

#include "channel/command_arguments.h"
#include "exchange/codec_internal.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/page/start_snapshot.h"
#include "veltrow/window/url_scope.h"

namespace veltrow {
namespace {

// Only chooses the wording of a refusal at the end of route_command; a name that begins with it is
// not granted by that.
constexpr std::string_view facility_prefix = "plugin:";

// A new command needs a value here, a row in granted_commands and a case in route_command. Without
// the row its name is refused, whatever the switch handles.
enum class Granted {
    open_url,
    reveal_item_in_dir,
    app_name,
    app_version,
    app_identifier,
    keep_start_snapshot,
};

struct GrantedCommand {
    std::string_view name;
    Granted command;
};

// The facility commands the program grants and this shell implements. The opener's "open_path"
// is deliberately absent.
constexpr std::array granted_commands{
    GrantedCommand{"plugin:opener|open_url", Granted::open_url},
    GrantedCommand{"plugin:opener|reveal_item_in_dir", Granted::reveal_item_in_dir},
    GrantedCommand{"plugin:app|name", Granted::app_name},
    GrantedCommand{"plugin:app|version", Granted::app_version},
    GrantedCommand{"plugin:app|identifier", Granted::app_identifier},
    GrantedCommand{start_snapshot_command, Granted::keep_start_snapshot},
};

// The short command name used in argument failures ("open_url" for "plugin:opener|open_url").
std::string_view short_name(std::string_view name) {
    // A name without a bar comes back whole. The result is a view into `name` and must not outlive
    // it.
    const std::size_t bar = name.find('|');
    return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// Kept together because `object` points into memory that `parser` owns: a handler holds both until
// it has read its last member.
struct Arguments {
    simdjson::dom::parser parser;
    simdjson::dom::object object;
};

// The facility commands take their arguments as a JSON object.
Result<void> parse_object(const CommandRequest& request, std::string_view argument,
                          Arguments& arguments) {
    const std::string_view command = short_name(request.name);
    auto root = detail::parse_arguments(arguments.parser, request, command, argument);
    if (!root) {
        return std::move(root).failure();
    }
    // Text such as `[]` or `3` parsed as JSON above and is turned away here, so the handlers can
    // look up keys without checking again.
    if (root.value().get_object().get(arguments.object) != simdjson::SUCCESS) {
        return detail::invalid_args(command, argument, "the arguments must be a JSON object");
    }
    return {};
}

// Reads a text argument. A missing required one, or one of another type, is an argument failure;
// an optional one may be absent or null.
Result<std::optional<std::string>> text_argument(const CommandRequest& request,
                                                 const simdjson::dom::object& object,
                                                 std::string_view argument, bool required) {
    const std::string_view command = short_name(request.name);
    simdjson::dom::element value;
    // Null counts as absent only for an optional argument. `{"with": null}` gives std::nullopt,
    // while `{"url": null}` goes on to the string check and is reported as a value of the wrong
    // type, not as a missing key.
    if (object.at_key(argument).get(value) != simdjson::SUCCESS || (!required && value.is_null())) {
        if (!required)
            return std::optional<std::string>();
        return detail::missing_argument(command, argument);
    }
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return detail::invalid_args(command, argument,
                                    detail::invalid_type(value, "a string").text);
    }
    // Copied, because the view points into the parser's memory, which ends with the handler's
    // Arguments.
    return std::optional<std::string>(std::string(text));
}

Result<std::string> open_url(const RouterContext& context, const CommandRequest& request) {
    Arguments arguments;
    if (auto parsed = parse_object(request, "url", arguments); !parsed) {
        return std::move(parsed).failure();
    }
    auto url = text_argument(request, arguments.object, "url", true);
    if (!url)
        return std::move(url).failure();
    auto with = text_argument(request, arguments.object, "with", false);
    if (!with)
        return std::move(with).failure();
    const std::optional<std::string>& program = with.value();
    // An empty "with" still counts as a program named: it arrives here as an optional holding "",
    // not as std::nullopt.
    auto allowed = check_open_url(
        *url.value(), program ? std::optional<std::string_view>(*program) : std::nullopt);
    if (!allowed)
        return std::move(allowed).failure();
    // A shell may leave this facility unset. That is tested after the scope, so a URL outside the
    // scope gets the scope's refusal either way.
    if (!context.facilities.open_url)
        return fail("Could not open " + *url.value(), "no opener");
    if (auto opened = context.facilities.open_url(*url.value()); !opened) {
        return std::move(opened).failure();
    }
    return std::string("null");
}

Result<std::string> reveal_items(const RouterContext& context, const CommandRequest& request) {
    Arguments arguments;
    if (auto parsed = parse_object(request, "paths", arguments); !parsed) {
        return std::move(parsed).failure();
    }
    simdjson::dom::element value;
    simdjson::dom::array list;
    if (arguments.object.at_key("paths").get(value) != simdjson::SUCCESS) {
        return detail::missing_argument("reveal_item_in_dir", "paths");
    }
    if (value.get_array().get(list) != simdjson::SUCCESS) {
        return detail::invalid_args("reveal_item_in_dir", "paths",
                                    detail::invalid_type(value, "a sequence").text);
    }
    // The whole list is read before the facility is called, so one item that is not a string
    // refuses the request and none of the paths is shown. An empty list passes and reaches the
    // facility as it is.
    std::vector<std::string> paths;
    for (simdjson::dom::element item : list) {
        std::string_view path;
        if (item.get_string().get(path) != simdjson::SUCCESS) {
            return detail::invalid_args("reveal_item_in_dir", "paths",
                                        detail::invalid_type(item, "a string").text);
        }
        paths.emplace_back(path);
    }
    if (!context.facilities.reveal_items)
        return fail("Could not show the files", "no file manager");
    if (auto shown = context.facilities.reveal_items(paths); !shown)
        return std::move(shown).failure();
    return std::string("null");
}

// Keeps the page's drawn start screen for the next start. Its arguments: the drawn screen
// ("html"), the workspace it shows ("workspace"), the local day it was drawn on ("date") and the
// height of the view it was drawn for ("viewHeight").
Result<std::string> keep_start_snapshot(const RouterContext& context,
                                        const CommandRequest& request) {
    const std::string_view command = short_name(request.name);
    Arguments arguments;
    if (auto parsed = parse_object(request, "html", arguments); !parsed) {
        return std::move(parsed).failure();
    }
    auto html = text_argument(request, arguments.object, "html", true);
    if (!html)
        return std::move(html).failure();
    auto date = text_argument(request, arguments.object, "date", true);
    if (!date)
        return std::move(date).failure();
    simdjson::dom::element value;
    std::int64_t height = 0;
    if (arguments.object.at_key("viewHeight").get(value) != simdjson::SUCCESS) {
        return detail::missing_argument(command, "viewHeight");
    }
    // The upper bound keeps the later cast to int exact. 900 passes; 0, 100001 and a fraction such
    // as 900.5 are refused.
    if (value.get_int64().get(height) != simdjson::SUCCESS || height <= 0 || height > 100000) {
        return detail::invalid_args(command, "viewHeight",
                                    "the height must be a whole number of pixels above zero");
    }
    if (arguments.object.at_key("workspace").get(value) != simdjson::SUCCESS) {
        return detail::missing_argument(command, "workspace");
    }
    // The same decoder reads the workspace of a save. A null gets this far, since its key is
    // present, and is left to the decoder to refuse.
    auto workspace = detail::decode_app_data(value);
    if (!workspace) {
        return detail::invalid_args(command, "workspace", workspace.error());
    }
    if (!context.cache_directory)
        return fail("Could not keep the start snapshot", "no cache folder");
    // The folder is asked for only once the arguments are known to be good. A lookup that fails is
    // reported under the same opening words as a shell that has none.
    auto directory = context.cache_directory();
    if (!directory)
        return fail("Could not keep the start snapshot", directory.error());
    // `html` and `date` are moved from here and must not be read afterwards. The day the page sent
    // and the day by the store session's clock are passed separately.
    auto snapshot = make_start_snapshot(
        std::move(*html.value()), workspace.value(), std::move(*date.value()),
        static_cast<int>(height), context.page_build, local_day(context.store_session->now()));
    if (!snapshot)
        return std::move(snapshot).failure();
    if (auto written = write_start_snapshot(directory.value(), snapshot.value()); !written)
        return std::move(written).failure();
    return std::string("null");
}

// Answers are JSON text, so a bare name or version has to be encoded before it is returned.
std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

Result<std::string> route_command(const RouterContext& context, const CommandRequest& request) {
    // The condition tests whether the name was a workspace command, not whether it succeeded. A
    // failed save is an answer too and is returned here; only std::nullopt lets the search go on
    // to the table.
    if (auto answer =
            run_workspace_command(request, context.data_directory, *context.store_session)) {
        return std::move(*answer);
    }
    for (const GrantedCommand& granted : granted_commands) {
        if (granted.name != request.name)
            continue;
        // Each case returns, so the loop ends at the first row whose whole name matches, letter
        // case included.
        switch (granted.command) {
            case Granted::open_url:
                return open_url(context, request);
            case Granted::reveal_item_in_dir:
                return reveal_items(context, request);
            case Granted::app_name:
                return json_string(application_name);
            case Granted::app_version:
                return json_string(context.version);
            case Granted::app_identifier:
                return json_string(application_id);
            case Granted::keep_start_snapshot:
                return keep_start_snapshot(context, request);
        }
    }
    const std::string name(request.name);
    // "plugin:opener|open_path" has no row and gives "Command plugin:opener|open_path not allowed
    // by ACL"; a name without the prefix, such as "print", gives "Command print not found". Both
    // carry the kind refused, which sets them apart from the invalid_input of a bad argument.
    if (request.name.starts_with(facility_prefix)) {
        return Failure{"Command " + name + " not allowed by ACL", {}, FailureKind::refused};
    }
    return Failure{"Command " + name + " not found", {}, FailureKind::refused};
}

}  // namespace veltrow
