// libFuzzer target: the answer reader, against a damaged archive checked once per run (see
// repair_fuzz_fixture.h for how an input becomes an answer).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "repair_fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    auto& f = repair_fuzz::fixture();
    const std::vector<std::uint8_t> answer = repair_fuzz::answerFor(data, size);
    common::MemorySource source(answer);
    repair::TTVQ out;
    const std::int32_t r = repair::readTvq(source, f.record, f.states, out);
    if (r == repair::TVQ_USABLE && (out.indexes.size() != out.N || out.sizes.size() != out.N)) std::abort();
    return 0;
}
