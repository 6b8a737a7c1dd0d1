/*
 * Cuts an input into items, rejoins them, and searches for a shorter input that still fails.
 * split_items keeps every byte, so join_items gives back exactly the same input. cut_after_answer
 * and stop_item find a number by its place in that list, so they need the items as split_items
 * made them for the same variant. drop_items knows nothing of numbers: it deletes runs of items
 * and lets the caller's test decide.
 */
#include "judge/shrink.hpp"

namespace {

// The white space that the "%lld" reading skips.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::size_t skip_blanks(const std::string& text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

}  // namespace

std::vector<std::string> split_items(Variant variant, const std::string& input) {
    std::vector<std::string> items;
    std::size_t at = 0;
    if (variant == Variant::BIG) {
        while (at < input.size()) {
            std::size_t end = input.find('\n', at);
            end = end == std::string::npos ? input.size() : end + 1;
            items.push_back(input.substr(at, end - at));
            at = end;
        }
        return items;
    }
    // White space at the start is an item of its own and shifts the numbers by one place: " 5 -3"
    // becomes " ", "5 " and "-3".
    std::size_t first = skip_blanks(input, 0);
    if (first > 0) items.push_back(input.substr(0, first));
    at = first;
    while (at < input.size()) {
        std::size_t end = at;
        while (end < input.size() && !is_blank(input[end])) ++end;
        end = skip_blanks(input, end);
        items.push_back(input.substr(at, end - at));
        at = end;
    }
    return items;
}

std::string join_items(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item;
    return text;
}

bool cut_after_answer(Variant variant, const std::vector<std::string>& items, std::size_t answered,
                      std::size_t line, std::vector<std::string>& cut) {
    if (line == 0) return false;
    std::size_t number = (line - 1) / 2;  // each answer is two lines
    if (number >= answered) return false;
    std::size_t index = number;
    if (variant == Variant::INT64 && !items.empty() && is_blank(items[0][0])) ++index;
    if (index >= items.size()) return false;
    cut.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    // Without a separator, a last item "12" and the added 0 would read as "120".
    if (!is_blank(cut.back().back())) cut.back() += '\n';
    cut.push_back("0\n");
    return true;
}

StopItem stop_item(Variant variant, const std::vector<std::string>& items, std::size_t answered) {
    std::size_t index = answered;
    if (variant == Variant::INT64 && !items.empty() && is_blank(items[0][0])) ++index;
    StopItem stop;
    if (index >= items.size()) {
        stop.end = true;
        return stop;
    }
    stop.text = items[index];
    // For lines, blanks other than the line feed stay, so "5 " and "5" are different stops.
    while (!stop.text.empty() && is_blank(stop.text.back()) &&
           (variant == Variant::INT64 || stop.text.back() == '\n'))
        stop.text.pop_back();
    return stop;
}

bool same_stop(const StopItem& a, const StopItem& b) { return a.end == b.end && a.text == b.text; }

int drop_items(std::vector<std::string>& items, FailureTest fails, void* context, int max_tests) {
    int tests = 0;
    for (std::size_t run = items.size(); run >= 1 && tests < max_tests; run /= 2) {
        std::size_t at = 0;
        while (at < items.size() && tests < max_tests) {
            std::size_t end = at + run < items.size() ? at + run : items.size();
            std::vector<std::string> fewer(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(at));
            fewer.insert(fewer.end(), items.begin() + static_cast<std::ptrdiff_t>(end), items.end());
            // The empty input is skipped without spending a test; the first run, which spans the
            // whole list, ends here.
            if (fewer.empty()) {
                at = end;
                continue;
            }
            ++tests;
            if (fails(context, join_items(fewer))) {
                // `at` stays, because the items behind the dropped run have moved up to it.
                items = fewer;
            } else {
                at = end;
            }
        }
    }
    return tests;
}
