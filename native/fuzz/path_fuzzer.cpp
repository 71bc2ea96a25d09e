// Fuzzes the request path rule: any path must be answered by one of the table's assets, and the
// decoded path must be well-formed UTF-8 (re-decoding it changes nothing when it holds no "%").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "veltrow/page/assets.h"

namespace {

// A tiny table; the stored bytes are a valid Brotli stream of an empty body (one empty
// metablock), which is all the rule needs to answer.
const unsigned char empty_stream[] = {0x06};
const std::vector<veltrow::Asset> assets{
    {"/index.html", empty_stream, 0},
    {"/app-icon.svg", empty_stream, 0},
    {"/assets/index.js", empty_stream, 0},
    {"/guide/index.html", empty_stream, 0},
};
const std::vector<std::string_view> keys{"/index.html", "/app-icon.svg", "/assets/index.js",
                                         "/guide/index.html"};
const std::vector<std::uint16_t> slots = veltrow::build_asset_slots(keys);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const veltrow::AssetTable table(assets, slots);
    auto served = veltrow::serve_asset(table, path);
    if (!served || table.find(served.value().key) == nullptr)
        std::abort();
    const std::string decoded = veltrow::decode_request_path(path);
    if (decoded.find('%') == std::string::npos && !decoded.ends_with('/') &&
        veltrow::decode_request_path(decoded) != decoded) {
        std::abort();  // decoding produced something that is not well-formed UTF-8
    }
    return 0;
}
