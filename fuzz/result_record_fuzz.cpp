// Fuzzes the result record's reader, and its writer with any bytes in every text field: what the
// reader accepts is written back as a record that reads the same, and whatever text a command
// hands the writer comes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "record/result_record.h"

namespace {

using namespace tolvarine;

void require(bool condition) {
    if (!condition) std::abort();
}

void checkRoundTrip(const ResultRecord& record) {
    ResultRecord back;
    require(parseResultRecord(resultRecordText(record), back) && back == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ResultRecord read;
    if (parseResultRecord(bytes, read)) checkRoundTrip(read);
    const std::string text(bytes.substr(0, 2048));
    checkRoundTrip({text, static_cast<int>(size % 256), text, text, text, text,
                    -static_cast<std::int64_t>(size), text, text});
    return 0;
}
