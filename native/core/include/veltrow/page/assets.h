// The page's assets as the executable carries them, and the rule that maps a request to one.
//
// Each asset is stored as a Brotli stream together with its plain size. The table is generated at
// build time (see native/tools/pack_assets.cpp) with an open-addressing index whose hash is
// `asset_key_hash`, so a lookup costs one hash and, normally, one comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/result.h"

namespace veltrow {

struct Asset {
    std::string_view key;                   // root-relative path, begins with "/"
    std::span<const unsigned char> stored;  // Brotli stream
    std::size_t plain_size = 0;
};

// FNV-1a over the key's bytes; shared by the generator and the lookup.
constexpr std::uint32_t asset_key_hash(std::string_view key) {
    std::uint32_t hash = 2166136261u;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

// An immutable view of a generated table. `slots` has a power-of-two size; each slot holds
// 0 (empty) or 1 + the index of an asset, placed by linear probing from its key's hash.
class AssetTable {
  public:
    constexpr AssetTable(std::span<const Asset> assets, std::span<const std::uint16_t> slots)
        : assets_(assets), slots_(slots) {}

    const Asset* find(std::string_view key) const;
    std::span<const Asset> assets() const { return assets_; }

  private:
    std::span<const Asset> assets_;
    std::span<const std::uint16_t> slots_;
};

// Builds the slot index for `keys` (at least twice as many slots as keys, a power of two).
std::vector<std::uint16_t> build_asset_slots(std::span<const std::string_view> keys);

// The path of a request URL after its trailing "/" is removed and it is percent-decoded as UTF-8
// (invalid sequences become U+FFFD; a "%" not followed by two hex digits stays as it is).
// `url_path` is the path alone, without query or fragment.
std::string decode_request_path(std::string_view url_path);

// The content type of a response: ".svg" paths are SVG, then the body's file signature, then the
// path's extension; anything unknown is "text/html".
std::string_view content_type_for(std::string_view decoded_path,
                                  std::span<const unsigned char> body);

struct ServedAsset {
    std::string_view key;  // the key that answered
    std::string content_type;
    std::string body;  // decompressed afresh for every request
};

// Answers a request path from the table: "/" + path, then + ".html", then + "/index.html", then
// the index document. Fails only when the table holds no index document or a stored stream does
// not decompress, both of which mean a broken build.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view url_path);

// Decompresses one stored asset.
Result<std::string> decompress_asset(const Asset& asset);

}  // namespace veltrow
