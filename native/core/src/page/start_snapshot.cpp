/*
 * Keeps the last drawn screen together with its workspace in one file, so that a later start can
 * show it before the page's scripts run. make_start_snapshot checks and builds the value, and
 * write_start_snapshot encodes it and renames it into place. take_start_snapshot reads it back and
 * hands it out only when its day, its build and the recorded data fingerprint still match.
 * index_with_start_snapshot then puts it into the index document, and start_from_snapshot sets up
 * the store session from it. The encoder and decoder must keep the same fields in the same order.
 */
#include "veltrow/page/start_snapshot.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "veltrow/calendar_time.h"
#include "veltrow/exchange/codec.h"
#include "veltrow/store/backup.h"

namespace veltrow {
namespace {

constexpr std::string_view file_heading = "veltrow start snapshot 1";
constexpr std::string_view empty_root = "<div id=\"root\"></div>";

// Fills the digits from the last to the first, so small values keep their leading zeros; hex_value
// accepts nothing but 16 digits.
std::string hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[value & 0xf];
    return text;
}

// A quick hash over the drawn screen and the workspace, words at a time, which tells a file that
// was damaged after it was written from the one that was written; a rename makes its writing
// whole.
std::uint64_t check_of(std::string_view html, std::string_view workspace) {
    std::uint64_t state = 0xcbf29ce484222325ULL;
    const auto mix = [&state](std::uint64_t word) {
        state = (state ^ word) * 0x9e3779b97f4a7c15ULL;
        // Multiplication carries changes only towards the high bits; this folds them back into the
        // low ones before the next word.
        state ^= state >> 29;
    };
    for (const std::string_view text : {html, workspace}) {
        // Mixing each length in first keeps the border between the two texts: "ab" with "c" and
        // "a" with "bc" give different input.
        mix(text.size());
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t word = 0;
            // Copied rather than read through a cast pointer, since the text need not be aligned.
            // The word takes the machine's byte order, so the check holds between machines that
            // share it.
            std::memcpy(&word, text.data() + i, 8);
            mix(word);
        }
        std::uint64_t last = 0;
        // The 0 to 7 bytes left over, padded with zeros. The length mixed in above tells a padded
        // end from real zero bytes.
        std::memcpy(&last, text.data() + i, text.size() - i);
        mix(last);
    }
    return state;
}

// Reads exactly what hex writes: 16 lower-case digits. Capitals and other lengths are refused.
std::optional<std::uint64_t> hex_value(std::string_view text) {
    if (text.size() != 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<unsigned>(digit);
    }
    return value;
}

// Checks the shape only, so "2024-99-99" passes. Callers that need the real day also compare the
// text with today's date.
bool is_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

// Reads the file form one field at a time; any departure from it ends the reading.
class Reader {
  public:
    // Keeps a view and copies nothing: every view it gives out points into this text, which must
    // outlive them.
    explicit Reader(std::string_view text) : rest_(text) {}

    // The rest of a line that starts with `name` and a space.
    std::optional<std::string_view> field(std::string_view name) {
        // The reader moves on only when the whole line fits, so a refused field consumes nothing.
        // An empty value after the space is accepted and returned as an empty view.
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = rest_.substr(0, end);
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ' ')
            return std::nullopt;
        rest_.remove_prefix(end + 1);
        return line.substr(name.size() + 1);
    }

    // The expected text must fill the whole line: a longer line that merely starts with it is
    // refused.
    bool line(std::string_view expected) {
        if (!rest_.starts_with(expected) || rest_.size() <= expected.size() ||
            rest_[expected.size()] != '\n')
            return false;
        rest_.remove_prefix(expected.size() + 1);
        return true;
    }

    // A field that gives a length, then that many bytes and a line end.
    std::optional<std::string_view> block(std::string_view name) {
        // The length rules, not the content, so the bytes may hold line ends of their own. It must
        // be below what is left, because the byte after the block is read too: "html 5", a line
        // end, "hello" and a line end give "hello".
        auto length = number(name);
        if (!length || *length < 0 || static_cast<std::uint64_t>(*length) >= rest_.size() ||
            rest_[static_cast<std::size_t>(*length)] != '\n')
            return std::nullopt;
        const auto size = static_cast<std::size_t>(*length);
        std::string_view bytes = rest_.substr(0, size);
        rest_.remove_prefix(size + 1);
        return bytes;
    }

    std::optional<std::int64_t> number(std::string_view name) {
        auto text = field(name);
        if (!text)
            return std::nullopt;
        std::int64_t value = 0;
        const char* end = text->data() + text->size();
        auto [stop, error] = std::from_chars(text->data(), end, value);
        // from_chars stops quietly at the first character it cannot use, so the end must be
        // compared as well; "12px" is refused here, and a number too large for 64 bits sets the
        // error. A minus sign passes, which is why callers check the range.
        if (error != std::errc() || stop != end)
            return std::nullopt;
        return value;
    }

    bool done() const { return rest_.empty(); }

  private:
    // What has not been read yet; it only ever gets shorter.
    std::string_view rest_;
};

// The value of `name="..."` in one tag; empty when it has none.
std::string_view attribute(std::string_view tag, std::string_view name) {
    // The space in front keeps a search for "src" from matching inside "data-src". Only values in
    // double quotes are found, and the result points into the tag, so it is valid only while that
    // text is unchanged.
    const std::string start = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(start);
    if (at == std::string_view::npos)
        return {};
    const std::size_t from = at + start.size();
    const std::size_t end = tag.find('"', from);
    return end == std::string_view::npos ? std::string_view() : tag.substr(from, end - from);
}

// The start tag of an inline element the document's security policy lets through by its nonce.
std::string element_start(std::string_view name, std::string_view nonce) {
    std::string tag = "<" + std::string(name);
    if (!nonce.empty())
        tag.append(" nonce=\"").append(nonce).append("\"");
    return tag + ">";
}

// Puts each style sheet of the page that `html` links into a style element in its place.
void inline_style_sheets(std::string& html, const AssetTable& assets, std::string_view nonce) {
    for (std::size_t at = html.find("<link "); at != std::string::npos;
         at = html.find("<link ", at + 1)) {
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos)
            return;
        // A view into html itself, which the replacement below makes stale; nothing may use the
        // tag after that.
        const std::string_view tag = std::string_view(html).substr(at, end + 1 - at);
        if (attribute(tag, "rel") != "stylesheet")
            continue;
        // The link's address is looked up as written, without the decoding a request gets, so it
        // has to equal an asset's key exactly. Otherwise the sheet stays linked.
        const Asset* sheet = assets.find(attribute(tag, "href"));
        if (sheet == nullptr)
            continue;
        auto text = decompress_asset(*sheet);
        // A sheet that could end its style element early stays linked.
        if (!text || text.value().find("</") != std::string::npos)
            continue;
        html.replace(at, end + 1 - at, element_start("style", nonce) + text.value() + "</style>");
    }
}

// Loads the page's module scripts after the first frame, and keeps the clicks made before the
// page takes them: the page repeats them once it has brought the screen to life.
constexpr std::string_view deferred_loader = R"((() => {
  const clicks = [];
  const keep = (event) => {
    if (!event.isTrusted) return;
    clicks.push(event.target);
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  document.addEventListener('click', keep, true);
  window.veltrowEarlyClicks = Object.freeze({
    stop() { document.removeEventListener('click', keep, true); return clicks.splice(0); },
  });
  const load = () => {
    for (const source of SOURCES) {
      const script = document.createElement('script');
      script.type = 'module';
      script.crossOrigin = '';
      script.src = source;
      document.head.append(script);
    }
  };
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(load, 0)));
})();</script>)";

// Takes the module scripts out of `html` and puts the deferred loader in the first one's place.
void defer_module_scripts(std::string& html, std::string_view nonce) {
    std::string sources;
    std::size_t first = std::string::npos;
    // Does not step forward after a removal, because erasing brings the following text to the same
    // position. A script that is left alone moves the position to its end tag instead.
    for (std::size_t at = html.find("<script "); at != std::string::npos;
         at = html.find("<script ", at)) {
        const std::size_t open_end = html.find('>', at);
        const std::size_t close = html.find("</script>", at);
        if (open_end == std::string::npos || close == std::string::npos)
            return;
        const std::string_view tag = std::string_view(html).substr(at, open_end + 1 - at);
        const std::string_view source = attribute(tag, "src");
        // The address is set between single quotes inside an inline script, so one with a quote, a
        // backslash or a "<" could end the string or the element early; such a script stays where
        // it is.
        if (attribute(tag, "type") != "module" || source.empty() ||
            source.find_first_of("\"'\\<") != std::string_view::npos) {
            at = close;
            continue;
        }
        // Copies the address before the erase below invalidates the view. Two scripts give a list
        // such as '/a.js', '/b.js', in document order.
        sources += (sources.empty() ? "'" : ", '") + std::string(source) + "'";
        // The 9 is the length of the script end tag, which goes too.
        html.erase(at, close + 9 - at);
        // Stays right through later removals, since they all happen at or behind this position.
        if (first == std::string::npos)
            first = at;
    }
    if (first == std::string::npos)
        return;
    // The loader text begins inside the element and brings its own end tag, so only the start tag
    // is added here.
    std::string loader = element_start("script", nonce) + std::string(deferred_loader);
    // The 7 is the length of the placeholder, which becomes a JavaScript array of the collected
    // addresses.
    loader.replace(loader.find("SOURCES"), 7, "[" + sources + "]");
    html.insert(first, loader);
}

// Gives every refusal of decode_start_snapshot the same opening and the same failure kind.
Result<StartSnapshot> damaged(std::string_view why) {
    return Failure{
        "Could not read the start snapshot: " + std::string(why), {}, FailureKind::invalid_input};
}

}  // namespace

std::string local_day(std::time_t time) {
    // The calendar counts years from 1900 and months from 0: year 124, month 4 and day 7 give
    // "2024-05-07", the form is_day accepts.
    const std::tm local = local_calendar(time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

std::string page_build(std::string_view version, const AssetTable& assets) {
    // FNV-1a over every key and stored stream: any change to any file of the page changes it.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto take = [&hash](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
    for (const Asset& asset : assets.assets()) {
        for (const char c : asset.key)
            take(static_cast<unsigned char>(c));
        // The zero byte separates key from content, so moving a byte from one to the other changes
        // the input of the hash.
        take(0);
        for (const unsigned char byte : asset.stored)
            take(byte);
    }
    return std::string(version) + "+" + hex(hash);
}

Result<StartSnapshot> make_start_snapshot(std::string html, const AppData& workspace,
                                          std::string date, int view_height, std::string build,
                                          std::string_view today) {
    const std::string attempt = "Could not keep the start snapshot";
    // Both tests stand before the moves below, as the message still needs the date.
    if (!is_day(date) || date != today) {
        return Failure{
            attempt + ": it was drawn on " + date + ", not today (" + std::string(today) + ")",
            {},
            FailureKind::invalid_input};
    }
    if (view_height <= 0) {
        return Failure{
            attempt + ": the view's height must be above zero", {}, FailureKind::invalid_input};
    }
    // Moves date, build and html away; from here on only the snapshot's own fields may be read.
    StartSnapshot snapshot{fingerprint_of(workspace), std::move(date),
                           std::move(build),          view_height,
                           std::move(html),           encode_app_data(workspace)};
    // The build is written as one line, so a line end in it would break the file apart for the
    // reader.
    if (snapshot.build.find('\n') != std::string::npos) {
        return Failure{
            attempt + ": the build's name holds a line end", {}, FailureKind::invalid_input};
    }
    // The 256 bytes leave room for the heading, field names, numbers and line ends around the
    // texts. take_start_snapshot holds the file to the same limit, so what passes here is not
    // dropped there for its size.
    if (snapshot.html.size() + snapshot.workspace.size() + 256 + snapshot.build.size() >
        start_snapshot_limit) {
        return Failure{attempt + ": it would be larger than 4 MB", {}, FailureKind::invalid_input};
    }
    return snapshot;
}

std::string encode_start_snapshot(const StartSnapshot& snapshot) {
    std::string out;
    out.reserve(snapshot.html.size() + snapshot.workspace.size() + 256);
    out.append(file_heading).append("\n");
    out.append("fingerprint ").append(hex(snapshot.fingerprint)).append("\n");
    out.append("date ").append(snapshot.date).append("\n");
    out.append("build ").append(snapshot.build).append("\n");
    out.append("height ").append(std::to_string(snapshot.view_height)).append("\n");
    // The length goes before the bytes, so the drawn screen and the workspace can hold any text
    // without escaping.
    out.append("html ").append(std::to_string(snapshot.html.size())).append("\n");
    out.append(snapshot.html).append("\n");
    out.append("workspace ").append(std::to_string(snapshot.workspace.size())).append("\n");
    out.append(snapshot.workspace).append("\n");
    // Covers only the two large texts. The fingerprint, date and build are compared with outside
    // values when the snapshot is taken.
    out.append("check ").append(hex(check_of(snapshot.html, snapshot.workspace))).append("\n");
    return out;
}

// Reads the fields in the order encode_start_snapshot writes them and stops at the first that does
// not fit, so a caller gets a complete snapshot or a failure, never a part of one.
Result<StartSnapshot> decode_start_snapshot(std::string_view file) {
    Reader reader(file);
    if (!reader.line(file_heading))
        return damaged("not a start snapshot of this version");
    StartSnapshot snapshot;
    auto fingerprint = reader.field("fingerprint");
    const auto fingerprint_value = fingerprint ? hex_value(*fingerprint) : std::nullopt;
    if (!fingerprint_value)
        return damaged("no fingerprint");
    snapshot.fingerprint = *fingerprint_value;
    auto date = reader.field("date");
    if (!date || !is_day(*date))
        return damaged("no date");
    snapshot.date = *date;
    auto build = reader.field("build");
    if (!build)
        return damaged("no build");
    snapshot.build = *build;
    auto height = reader.number("height");
    // The upper bound also keeps the cast to int below within range.
    if (!height || *height <= 0 || *height > 100000)
        return damaged("no view height");
    snapshot.view_height = static_cast<int>(*height);
    auto html = reader.block("html");
    if (!html)
        return damaged("the drawn screen is cut short");
    snapshot.html = *html;
    auto workspace = reader.block("workspace");
    if (!workspace)
        return damaged("the workspace is cut short");
    auto check = reader.field("check");
    const auto check_value = check ? hex_value(*check) : std::nullopt;
    // Works on the views into the file, so nothing of the workspace is copied until its check has
    // matched.
    if (!check_value || *check_value != check_of(*html, *workspace))
        return damaged("its contents do not match their check");
    snapshot.workspace = *workspace;
    // Bytes after the check line are covered by no check, so a file that has them is refused.
    if (!reader.done())
        return damaged("it goes on after its end");
    return snapshot;
}

Result<void> write_start_snapshot(const std::filesystem::path& directory,
                                  const StartSnapshot& snapshot) {
    const std::string attempt = "Could not keep the start snapshot";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return fail(attempt, error.message(), FailureKind::io);
    const std::filesystem::path target = directory / start_snapshot_file_name;
    // The new file is written under a second name in the same directory and then renamed, so the
    // target's name leads to the old snapshot or to the whole new one, not to a half-written one.
    std::filesystem::path beside = target;
    beside += ".new";
    // A file already under the name beside is either what a write whose process died before its
    // rename left, which goes, or the file another Veltrow process is writing at this moment,
    // which this write must not cut short or rename half-written. The age rule of
    // is_abandoned_write tells them apart; while it cannot, this snapshot is not kept and the
    // next start shows the page as it loads. Nothing else is ever written through or removed.
    const auto status = std::filesystem::symlink_status(beside, error);
    if (!error && status.type() != std::filesystem::file_type::not_found &&
        !remove_abandoned_write(beside)) {
        if (status.type() != std::filesystem::file_type::regular) {
            return fail(attempt,
                        path_as_utf8(beside) + " is in the way and is no file Veltrow wrote",
                        FailureKind::io);
        }
        return fail(attempt, "another write of it may still be under way", FailureKind::busy);
    }
    const std::string text = encode_start_snapshot(snapshot);
    {
        std::ofstream out(beside, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes what is still buffered, so a full disk may show only here; the stream is
        // tested after it for that reason.
        out.close();
        if (!out) {
            std::filesystem::remove(beside, error);
            return fail(attempt, "the file could not be written", FailureKind::io);
        }
    }
    std::filesystem::rename(beside, target, error);
    if (error) {
        // A separate error code, so that the clean-up cannot overwrite the rename's error before
        // it is reported.
        std::error_code ignored;
        std::filesystem::remove(beside, ignored);
        return fail(attempt, error.message(), FailureKind::io);
    }
    return {};
}

// Gives the snapshot only if it is of today, of this build and of the data as last recorded;
// otherwise the caller gets nothing and the page starts without it. A snapshot that is accepted
// stays on disk.
std::optional<StartSnapshot> take_start_snapshot(const std::filesystem::path& directory,
                                                 const DataDirectoryLookup& data_directory,
                                                 std::string_view today, std::string_view build) {
    const std::filesystem::path path = directory / start_snapshot_file_name;
    std::error_code error;
    // Does not follow links, so a link under this name counts as no regular file and is dropped.
    // Removing it takes away the link, not what it points to.
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found)
        return std::nullopt;
    // A file that is refused once is deleted, so later starts do not read and refuse it again. A
    // failed removal is ignored, since the result is the same for this start.
    const auto drop = [&path] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::nullopt;
    };
    if (status.type() != std::filesystem::file_type::regular)
        return drop();
    const auto size = std::filesystem::file_size(path, error);
    // Tested before the buffer is made, so the file's size cannot ask for more memory than the
    // limit.
    if (error || size > start_snapshot_limit)
        return drop();
    std::string text(static_cast<std::size_t>(size), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Catches a file that became shorter after its size was read.
        if (!in || in.gcount() != static_cast<std::streamsize>(text.size()))
            return drop();
    }
    auto snapshot = decode_start_snapshot(text);
    if (!snapshot || snapshot.value().date != today || snapshot.value().build != build)
        return drop();
    auto recorded = read_recorded_fingerprint(data_directory);
    // Three cases end here: the record could not be read, it holds no fingerprint, or the data has
    // changed since the screen was drawn.
    if (!recorded || !recorded.value() || *recorded.value() != snapshot.value().fingerprint)
        return drop();
    return std::move(snapshot).value();
}

std::optional<std::string> index_with_start_snapshot(std::string_view index,
                                                     const StartSnapshot& snapshot,
                                                     const AssetTable* assets,
                                                     std::string_view nonce) {
    const std::size_t root = index.find(empty_root);
    // The empty root must stand in the index exactly once; with none or several there is no
    // telling where the screen belongs, and the caller gets nothing.
    if (root == std::string_view::npos ||
        index.find(empty_root, root + 1) != std::string_view::npos)
        return std::nullopt;
    if (assets != nullptr) {
        // Only the part before the root is rewritten. The drawn screen and all that follows the
        // root are kept out of the style and script passes, so markup inside the snapshot is not
        // mistaken for the page's own.
        std::string head(index.substr(0, root));
        inline_style_sheets(head, *assets, nonce);
        defer_module_scripts(head, nonce);
        // The second call gets no assets and so takes the path below. Its text starts at the root,
        // which it finds at position 0.
        auto drawn = index_with_start_snapshot(index.substr(root), snapshot);
        if (!drawn)
            return std::nullopt;
        return head + *drawn;
    }
    std::string out;
    out.reserve(index.size() + snapshot.html.size() + snapshot.workspace.size() + 128);
    out.append(index.substr(0, root));
    out.append("<div id=\"root\">").append(snapshot.html).append("</div>");
    // A "<" stands only inside the workspace's strings, where its escape means the same, and
    // without one no text in the workspace can end the script element.
    out.append(R"(<script type="application/json" id="start-data">{"viewHeight":)");
    out.append(std::to_string(snapshot.view_height)).append(",\"workspace\":");
    std::string_view rest = snapshot.workspace;
    for (std::size_t less = rest.find('<'); less != std::string_view::npos; less = rest.find('<')) {
        out.append(rest.substr(0, less)).append("\\u003c");
        rest.remove_prefix(less + 1);
    }
    out.append(rest);
    out.append("}</script>");
    // Goes on behind the whole empty element, whose end tag was already written with the screen.
    out.append(index.substr(root + empty_root.size()));
    return out;
}

void start_from_snapshot(StoreSession& session, const StartSnapshot& snapshot) {
    // Set even if the workspace below turns out unusable, so the session still knows which state
    // of the data the screen shows.
    session.last_seen = snapshot.fingerprint;
    // Cleared first, so that a workspace that fails to decode leaves no base rather than one from
    // before.
    session.base.reset();
    auto workspace = decode_app_data(snapshot.workspace);
    // The base is kept only if the decoded workspace gives the recorded fingerprint again, so base
    // and last_seen describe the same data whenever a base is present.
    if (workspace && fingerprint_of(workspace.value()) == snapshot.fingerprint)
        session.base = std::move(workspace).value();
}

}  // namespace veltrow
