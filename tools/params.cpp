// Parameter-word text format and its placement into the host record.
#include "params.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util.h"

namespace zhost {
namespace {

// Splits "keyword rest" off the front when text starts with the keyword and a blank.
bool take_keyword(std::string* text, const char* kw) {
    // The length test runs before the character after the keyword is read. Requiring a blank there
    // keeps "extra 3" from matching "ext". On failure the text is left untouched, so the caller
    // can try the next keyword.
    const std::string k(kw);
    if (text->compare(0, k.size(), k) != 0 || text->size() == k.size() ||
        !std::isspace(static_cast<unsigned char>((*text)[k.size()])))
        return false;
    *text = trim(text->substr(k.size()));
    return true;
}

}  // namespace

ParamWords::ParamWords() {
    // -1 can mark a missing word because parsed values are stored as 0..65535.
    for (int32_t& w : word) w = -1;
    for (int32_t& w : ext) w = -1;
    for (int32_t& w : cal) w = -1;
}

bool ParamWords::any_ext() const {
    for (int32_t w : ext)
        if (w >= 0) return true;
    return false;
}

// Writes *out only on success. A leading blank is refused here because strtoll would skip it.
bool parse_int(const std::string& s, int64_t lo, int64_t hi, int64_t* out) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    // A bare "0x" or a signed "-0x10" takes the decimal branch and fails there, as the conversion
    // stops at the x.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    int64_t v = 0;
    if (hex) {
        // strtoull would itself skip blanks, so "0x 5" has to be stopped here.
        if (!std::isxdigit(static_cast<unsigned char>(s[2]))) return false;
        const unsigned long long u = std::strtoull(begin + 2, &end, 16);
        // A larger value would turn negative in the cast to int64_t.
        if (u > 0x7FFFFFFFFFFFFFFFull) return false;
        v = int64_t(u);
    } else {
        const size_t digit = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (digit >= s.size() || !std::isdigit(static_cast<unsigned char>(s[digit]))) return false;
        v = std::strtoll(begin, &end, 10);
    }
    // The library sets errno on overflow but does not clear it, hence the reset above. The *end
    // test refuses trailing characters, as in "12ab".
    if (errno == ERANGE || end == nullptr || *end != '\0') return false;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_param_assignment(const std::string& line, ParamWords* p, std::string* err) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(err, "expected 'word = value'");
    std::string lhs = trim(line.substr(0, eq));
    const std::string rhs = trim(line.substr(eq + 1));
    const bool is_ext = take_keyword(&lhs, "ext");
    const bool is_cal = !is_ext && take_keyword(&lhs, "cal");
    // The result is ignored because "word" is optional: "word 10" and "10" name the same slot.
    if (!is_ext && !is_cal) take_keyword(&lhs, "word");
    const int limit = is_ext ? ENH_EXT_WORDS : (is_cal ? kCalWords : kParserWords);
    const char* kind = is_ext ? "extended word" : (is_cal ? "calibration word" : "word");
    int64_t index = 0, value = 0;
    // The range check must precede the slot lookup below, which indexes the arrays without a test
    // of its own.
    if (!parse_int(lhs, 0, limit - 1, &index))
        return fail(err, std::string(kind) + " '" + lhs + "' is not an index 0.." +
                             std::to_string(limit - 1));
    if (!parse_int(rhs, -32768, 65535, &value))
        return fail(err, "value '" + rhs + "' is not a 16-bit number");
    // The uint16_t cast in the store turns -2 into 65534, so even a negative input cannot look
    // like the -1 marker.
    int32_t* slot = is_ext ? &p->ext[index] : (is_cal ? &p->cal[index] : &p->word[index]);
    *slot = int32_t(uint16_t(value));
    return true;
}

// Stops at the first faulty line; assignments from the lines before it stay in *p.
bool parse_param_text(const std::string& text, const std::string& source, ParamWords* p,
                      std::string* err) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The comment is cut before trimming, so a line holding only a comment becomes empty and
        // is skipped, yet still counts in the line number.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string why;
        if (!parse_param_assignment(line, p, &why))
            return fail(err, source + ":" + std::to_string(number) + ": " + why);
    }
    return true;
}

bool read_param_file(const std::string& path, ParamWords* p, std::string* err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(err, "cannot open parameter file '" + path + "'");
    std::ostringstream s;
    // An empty file sets the fail bit on s, not on f, so it passes as a text without assignments.
    s << f.rdbuf();
    if (f.bad()) return fail(err, "cannot read parameter file '" + path + "'");
    return parse_param_text(s.str(), path, p, err);
}

int rate_set(int32_t sample_rate) {
    switch (sample_rate) {
        case 8000:
            return 0;
        case 16000:
            return 1;
        case 32000:
        case 48000:
            return 2;
        default:
            return -1;
    }
}

// Words not given leave the record's values as they are. For an unknown rate, rate words are
// skipped without being counted, while extended words count as dropped.
int apply_params(const ParamWords& p, int32_t sample_rate, ENH_ctrl* rec) {
    const int set = rate_set(sample_rate);
    int dropped = 0;
    for (int w = 0; w < kParserWords; ++w) {
        if (p.word[w] < 0) continue;
        // Common words follow the rate words in the numbering: with 48 rate words, word 54 lands
        // in common_params[6].
        if (w >= ENH_RATE_WORDS)
            rec->common_params[w - ENH_RATE_WORDS] = uint16_t(p.word[w]);
        else if (set >= 0)
            rec->rate_params[set][w] = uint16_t(p.word[w]);
    }
    for (int w = 0; w < ENH_EXT_WORDS; ++w) {
        if (p.ext[w] < 0) continue;
        if (set == 0 || set == 1)
            rec->ext_params[set][w] = uint16_t(p.ext[w]);
        else
            ++dropped;
    }
    for (int w = 0; w < kCalWords; ++w)
        if (p.cal[w] >= 0) rec->cal_data[w] = uint16_t(p.cal[w]);
    return dropped;
}

}  // namespace zhost
