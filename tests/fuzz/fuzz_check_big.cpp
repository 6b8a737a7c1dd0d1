// Arbitrary bytes as a NUL-terminated string for digits_parse and
// check_big_instance. digits_parse must load exactly the leading digits (at
// most 100 of them); the check code must follow from the string and from
// what the large-number solver leaves of its leading digits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bignum/bignum.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

// The code the check must give, from the factor line that solve_big writes
// for the same digits: what is left ("1 x R", R as the solver shows it) has
// at most 7 digits, leading zeros included, and a value of at most 1,000,000.
int expected_code(const std::string& digits) {
    if (digits.empty() || digits.size() > fuzz::BIG_DIGITS) return CHECK_NOT_A_NUMBER;
    if (digits.find_first_not_of('0') == std::string::npos) return CHECK_ZERO;
    const std::string input = digits + "\n0\n";
    int (*solve)(ByteSource&, ByteSink&, ByteSink&) = solve_big;
    fuzz::Run run = fuzz::run_solver(solve, input.data(), input.size());
    fuzz::check_run(run, fuzz::expected_big(input));
    // The line has passed check_factor_line.
    std::string line = run.out.substr(run.out.find('\n') + 1);
    line.pop_back();
    FactorLine parsed;
    parse_factor_line(line, parsed);
    const std::string& left = parsed.remainder;
    if (left.empty()) return CHECK_ACCEPTED;  // factors completely
    if (left.size() > 7) return CHECK_TOO_MANY_DIGITS;
    if (std::stoul(left) > 1000000) return CHECK_TOO_LARGE;
    return CHECK_ACCEPTED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // c_str() ends it with a NUL
    std::string leading;
    for (const char* c = text.c_str(); fuzz::is_digit(*c); ++c) leading += *c;

    static DigitBuffer buffer;
    const int parsed = digits_parse(text.c_str(), buffer);
    if (leading.empty() || leading.size() > fuzz::BIG_DIGITS) {
        FUZZ_CHECK(parsed == 100, "digits_parse gave %d for %zu leading digits", parsed, leading.size());
    } else {
        FUZZ_CHECK(parsed == 0, "digits_parse gave %d for %zu leading digits", parsed, leading.size());
        FUZZ_CHECK(g_digit_count == static_cast<int>(leading.size()), "count %d for %zu digits",
                   g_digit_count, leading.size());
        for (std::size_t k = 0; k < leading.size(); ++k)
            FUZZ_CHECK(buffer.cells[k] == leading[leading.size() - 1 - k] - '0', "cell %zu of %s", k,
                       leading.c_str());
        std::string printed;
        static ByteSink sink;
        sink_to_memory(sink, printed);
        digits_print(sink, buffer);
        sink_flush(sink);
        FUZZ_CHECK(printed == leading, "digits_print wrote %s for %s", printed.c_str(), leading.c_str());
    }

    const int code = check_big_instance(text.c_str());
    const int expected = expected_code(leading);
    FUZZ_CHECK(code == expected, "check_big_instance gave %d, expected %d for '%s'", code, expected,
               leading.c_str());
    return 0;
}
