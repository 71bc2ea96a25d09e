// Fuzzes the workspace decoder: any input must give a workspace or a failure text, never a crash,
// and a decoded workspace must survive an encode/decode round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "veltrow/exchange/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto decoded = veltrow::decode_app_data(input);
    if (!decoded) {
        if (decoded.error().empty()) {
            std::abort();  // a failure must say what went wrong
        }
        return 0;
    }
    auto again = veltrow::decode_app_data(veltrow::encode_app_data(decoded.value()));
    if (!again || !(again.value() == decoded.value())) {
        std::abort();
    }
    return 0;
}
