/*
 * Answers a page request from a table of Brotli-compressed assets. serve_asset drives the work: it
 * decodes the URL path into valid UTF-8, tries up to four keys in the table, unpacks the asset it
 * finds, and picks a content type from the unpacked bytes and the decoded path. The lookup is an
 * open-addressed hash table whose slots come from build_asset_slots. Building and finding must
 * keep the same hash, the same step of one slot and a power-of-two size, or stored keys can no
 * longer be found.
 */
#include "veltrow/page/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <bit>

namespace veltrow {
namespace {

// Gives -1 for anything that is no hex digit, so decode_request_path can test both characters of
// an escape before it combines them.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Measures the UTF-8 sequence at the start of `bytes` (not empty). Gives its length and whether
// it is complete and well formed; an ill-formed one has the length of its longest valid prefix
// (at least 1), which becomes one replacement character, as in the WHATWG decoder.
struct Utf8Step {
    std::size_t length;
    bool valid;
};

// The lead byte fixes the length and narrows the range of the second byte; later bytes take the
// full continuation range. For E2 82 41 the lead asks for three bytes, 82 fits and 41 does not, so
// the result is length 2 and invalid, and the next call starts at 41.
Utf8Step measure_utf8(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Bytes 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and
        // F5 and above would pass U+10FFFF.
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < length && i < bytes.size(); ++i) {
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (byte(i) < lo || byte(i) > hi)
            return {i, false};
    }
    // The loop also stops when the input runs out, so F0 9F at the very end gives length 2 and
    // invalid.
    return {i, i == length};
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    // Only a first guess: a single bad byte grows to the three bytes of the replacement character.
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = measure_utf8(bytes);
        if (step.valid) {
            text.append(bytes.substr(0, step.length));
        } else {
            text.append(replacement_character);
        }
        // The step is at least 1 even for bad input, which is what ends the loop.
        bytes.remove_prefix(step.length);
    }
    return text;
}

bool starts_with_bytes(std::span<const unsigned char> body, std::size_t offset,
                       std::string_view signature) {
    // Has to come before subspan, which requires the window to lie inside the body. A body that is
    // too short just does not match.
    if (body.size() < offset + signature.size())
        return false;
    const std::span<const unsigned char> window = body.subspan(offset, signature.size());
    return std::equal(signature.begin(), signature.end(), window.begin(),
                      [](char s, unsigned char b) { return static_cast<unsigned char>(s) == b; });
}

// The offset is above zero where a format puts its size first: WEBP follows a RIFF tag and a
// four-byte size, ftyp a four-byte box size. A signature holding zero bytes is given its length,
// since a view of a bare literal would end at the first zero.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view content_type;
};

// Binary formats recognised by their leading bytes. Text formats are left to the extension rule.
constexpr std::array signatures{
    Signature{0, "\x89PNG\r\n\x1A\n", "image/png"},
    Signature{0, "\xFF\xD8\xFF", "image/jpeg"},
    Signature{0, "GIF87a", "image/gif"},
    Signature{0, "GIF89a", "image/gif"},
    Signature{8, "WEBP", "image/webp"},
    Signature{0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    Signature{0, "wOFF", "font/woff"},
    Signature{0, "wOF2", "font/woff2"},
    Signature{0, "%PDF-", "application/pdf"},
    Signature{4, "ftyp", "video/mp4"},
    Signature{0, std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
    Signature{0, "PK\x03\x04", "application/zip"},
};

// The extension is stored without its dot and compared exactly, letter case included.
struct Extension {
    std::string_view extension;
    std::string_view content_type;
};

constexpr std::array extensions{
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"bin", "application/octet-stream"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

const Asset* AssetTable::find(std::string_view key) const {
    if (slots_.empty())
        return nullptr;
    // Works as a remainder only because the number of slots is a power of two.
    const std::size_t mask = slots_.size() - 1;
    // An empty slot normally ends the search; the probe count ends it even in a table that has
    // none.
    for (std::size_t i = asset_key_hash(key) & mask, probes = 0; probes < slots_.size();
         i = (i + 1) & mask, ++probes) {
        const std::uint16_t slot = slots_[i];
        if (slot == 0)
            return nullptr;
        const Asset& asset = assets_[slot - 1];
        if (asset.key == key)
            return &asset;
    }
    return nullptr;
}

std::vector<std::uint16_t> build_asset_slots(std::span<const std::string_view> keys) {
    // At least twice as many slots as keys, rounded up to a power of two: 5 keys give 16 slots,
    // and no keys give 2. At least half the slots therefore stay empty, which ends the probing
    // loop below.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * keys.size(), 2));
    std::vector<std::uint16_t> slots(size, 0);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        std::size_t i = asset_key_hash(keys[index]) & (size - 1);
        while (slots[i] != 0)
            i = (i + 1) & (size - 1);
        // Indexes are stored plus one because 0 marks an empty slot; find takes the one off again.
        // Sixteen bits hold this for up to 65535 keys.
        slots[i] = static_cast<std::uint16_t>(index + 1);
    }
    return slots;
}

std::string decode_request_path(std::string_view url_path) {
    // Drops one slash, and before decoding, so an escaped slash at the end stays. The path "/"
    // becomes empty, which serve_asset reads as the index document.
    if (url_path.ends_with('/'))
        url_path.remove_suffix(1);
    std::string bytes;
    bytes.reserve(url_path.size());
    for (std::size_t i = 0; i < url_path.size(); ++i) {
        // An escape that is cut short or has a bad digit is kept as written. Decoding is a single
        // pass: "%2541" gives "%41", not "A".
        if (url_path[i] == '%' && i + 2 < url_path.size() && hex_value(url_path[i + 1]) >= 0 &&
            hex_value(url_path[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(url_path[i + 1]) * 16 + hex_value(url_path[i + 2])));
            i += 2;
        } else {
            bytes.push_back(url_path[i]);
        }
    }
    // Repair has to wait until all escapes are decoded, since one character may be spread over
    // several, as in "%C3%A9".
    return to_utf8_lossy(bytes);
}

std::string_view content_type_for(std::string_view decoded_path,
                                  std::span<const unsigned char> body) {
    if (decoded_path.ends_with(".svg"))
        return "image/svg+xml";
    // Leading bytes outrank the name: a body that starts as a PNG is image/png even under a path
    // ending in ".js".
    for (const Signature& signature : signatures) {
        if (starts_with_bytes(body, signature.offset, signature.bytes)) {
            return signature.content_type;
        }
    }
    // A path without a dot is compared whole, matches no entry and falls through to text/html, as
    // "/about" does.
    const std::size_t dot = decoded_path.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? decoded_path : decoded_path.substr(dot + 1);
    for (const Extension& entry : extensions) {
        if (entry.extension == extension)
            return entry.content_type;
    }
    return "text/html";
}

Result<std::string> decompress_asset(const Asset& asset) {
    std::string plain(asset.plain_size, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written. A stream
    // that decodes well but is shorter than recorded is caught by comparing the two sizes.
    std::size_t decoded_size = plain.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) {
        return fail("Could not decompress the page asset " + std::string(asset.key),
                    "the stored Brotli stream is damaged");
    }
    return plain;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path) {
    const std::string decoded = decode_request_path(url_path);
    // Cuts off the leading slash, which each candidate puts back. "/docs/" is tried as "/docs",
    // "/docs.html", "/docs/index.html" and last "/index.html".
    const std::string path = decoded.empty() ? std::string("index.html") : decoded.substr(1);
    const std::array candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                std::string("/index.html")};
    const Asset* asset = nullptr;
    std::size_t found_at = 0;
    for (; found_at < candidates.size(); ++found_at) {
        if ((asset = table.find(candidates[found_at])) != nullptr)
            break;
    }
    // The index document standing in for a missing asset is html whatever the requested name
    // says; labelling it by the requested extension would hand a script or style sheet request
    // an html body under the wrong type.
    const bool fallback = found_at == candidates.size() - 1;
    if (asset == nullptr) {
        return fail("Could not serve " + std::string(url_path), "the page has no index document");
    }
    auto body = decompress_asset(*asset);
    if (!body)
        return std::move(body).failure();
    ServedAsset served;
    served.key = asset->key;
    served.body = std::move(body).value();
    // The type rule sees the requested path, not the key that was found, so "/about" served from
    // "/about.html" gets its type from the body or the text/html default.
    served.content_type =
        fallback ? std::string("text/html")
                 : std::string(content_type_for(
                       decoded, {reinterpret_cast<const unsigned char*>(served.body.data()),
                                 served.body.size()}));
    return served;
}

}  // namespace veltrow
