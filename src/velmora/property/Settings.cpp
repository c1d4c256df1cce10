/*
 * Looks settings up in layered sources: command line, launch properties, environment, profile
 * file, base file, the first match winning. load() splits the arguments and flattens the YAML
 * files into maps keyed by dotted path; findRaw() picks the match, find() expands its ${...}
 * placeholders, and the typed getters convert the result. Values remember whether they were
 * unquoted YAML: classify() types those by YAML rules, while the rest are parsed as plain text.
 * Conversion happens on each lookup, so an ill-typed value raises SettingsException when it is
 * read, not at load.
 */
#include "velmora/property/Settings.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "velmora/property/SettingsException.h"
#include "velmora/util/LaunchProperties.h"
#include "velmora/util/Resources.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX, read once at start

namespace velmora {

namespace {

// Limits the names under resolution plus the nesting within one text, which bounds the recursion
// in resolveText().
constexpr std::size_t kMaxPlaceholderDepth = 32;

std::string quotedKey(std::string_view key) { return "'" + std::string(key) + "'"; }

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Drops every byte up to and including the space (control characters and blanks) at both ends.
std::string_view trimControl(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    // The unsigned comparison keeps bytes from 0x80 up, so UTF-8 characters at either end survive.
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, hence the detour through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size is compared first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ---- How an unquoted YAML scalar is typed (YAML 1.1 core types, as the settings reader resolves them) ----

struct PlainScalar {
    // STRING is the result when no other form matches; boolean, integer and real mean something
    // only under their own kind.
    enum Kind { STRING, NUL, BOOL, INT, FLOAT } kind = STRING;
    bool boolean = false;
    BigInt integer;
    double real = 0;
};

// True for an empty text, so callers that need at least one digit test that separately, often with
// anyOf(), which is false for an empty text.
bool allOf(std::string_view s, std::string_view allowed) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}

bool anyOf(std::string_view s, std::string_view wanted) {
    return std::any_of(s.begin(), s.end(), [&](char c) { return wanted.find(c) != std::string_view::npos; });
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdefABCDEF";

// ":" followed by one or two digits, the first of two at most 5, repeated at least once.
bool sexagesimalTail(std::string_view s) {
    if (s.empty()) return false;
    while (!s.empty()) {
        if (s.front() != ':') return false;
        s.remove_prefix(1);
        std::size_t n = 0;
        while (n < s.size() && n < 2 && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
        if (n == 0) return false;
        // For ":75" this consumes just the 7; the next round then meets "5" where a colon is due
        // and refuses the text.
        if (n == 2 && s[0] > '5') {
            // "[0-5]?[0-9]": two digits only when the first is 0-5; otherwise just one digit was meant.
            n = 1;
        }
        s.remove_prefix(n);
    }
    return true;
}

std::string_view unsigned_(std::string_view s) {
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    return s;
}

// Decides whether an unquoted scalar is an integer in binary, hexadecimal, octal, decimal or
// base-60 form, with an optional sign. "08" is none of these, as 8 is no octal digit and a decimal
// may not start with 0; yamlFloat() then accepts it as 8.0.
bool yamlInt(std::string_view s) {
    const std::string_view r = unsigned_(s);
    if (r.empty()) return false;
    // Underscores may separate digits but cannot stand alone: "0b_" has no digit, fails anyOf()
    // and is no integer.
    if (r.size() > 2 && r.substr(0, 2) == "0b") return allOf(r.substr(2), "01_") && anyOf(r.substr(2), "01");
    if (r.size() > 2 && r.substr(0, 2) == "0x")
        return allOf(r.substr(2), "0123456789abcdefABCDEF_") && anyOf(r.substr(2), kHex);
    if (r.size() > 1 && r[0] == '0' && allOf(r.substr(1), "01234567_") && anyOf(r.substr(1), "01234567")) return true;
    if (r == "0") return true;
    if (r[0] >= '1' && r[0] <= '9') {
        const std::size_t colon = r.find(':');
        if (colon == std::string_view::npos) return allOf(r, "0123456789_");
        // "1:30" passes as a base-60 integer, worth 90, whereas "1:75" does not.
        return allOf(r.substr(0, colon), "0123456789_") && sexagesimalTail(r.substr(colon));
    }
    return false;
}

// Also accepts bare digits without a point or exponent, so classify() has to try yamlInt() first
// or 42 would become a float.
bool yamlFloat(std::string_view s) {
    if (s.empty() || s.front() == '_') return false;
    // Compared before the sign is removed, so "+.nan" stays a text, while the infinities below may
    // carry a sign.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
    const std::string_view r = unsigned_(s);
    if (r == ".inf" || r == ".Inf" || r == ".INF") return true;
    if (r.empty()) return false;
    // [0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
    if (std::isdigit(static_cast<unsigned char>(r[0])) && r.find(':') != std::string_view::npos) {
        const std::size_t colon = r.find(':');
        const std::size_t dot = r.rfind('.');
        // The base-60 float needs a point after its first colon: "1:30.5" qualifies, "1.5:30" does
        // not.
        if (dot == std::string_view::npos || dot < colon) return false;
        return allOf(r.substr(0, colon), "0123456789_") && sexagesimalTail(r.substr(colon, dot - colon)) &&
               allOf(r.substr(dot + 1), "0123456789_");
    }
    // (\.[0-9]+|[0-9_]+(\.[0-9_]*)?)([eE][-+]?[0-9]+)?
    std::string_view mantissa = r;
    const std::size_t e = r.find_first_of("eE");
    if (e != std::string_view::npos) {
        mantissa = r.substr(0, e);
        std::string_view exponent = r.substr(e + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
        // A bare "1e" is refused, while "1e5" counts as a float even without a point or an
        // exponent sign.
        if (exponent.empty() || !allOf(exponent, kDigits)) return false;
    }
    if (mantissa.empty()) return false;
    // A lone "." is a text, and so is ".5_0", since this form allows no underscores.
    if (mantissa[0] == '.') return mantissa.size() > 1 && allOf(mantissa.substr(1), kDigits);
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    if (whole.empty() || !allOf(whole, "0123456789_")) return false;
    return dot == std::string_view::npos || allOf(mantissa.substr(dot + 1), "0123456789_");
}

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out.push_back(c);
    return out;
}

// Expects digits already checked against the radix, as it does not verify them itself; letters
// count in either case, so 'f' is 15. An empty text gives 0.
BigInt parseRadix(std::string_view digits, unsigned radix) {
    BigInt value = 0;
    for (char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * radix + d;
    }
    return value;
}

// Turns a text that yamlInt() has accepted into its value; the branches below rely on that check
// and do not repeat it.
BigInt yamlIntValue(std::string_view text) {
    std::string v = withoutUnderscores(text);
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.erase(0, 1);
    }
    BigInt value;
    if (v == "0") {
        value = 0;
    } else if (v.rfind("0b", 0) == 0) {
        value = parseRadix(std::string_view(v).substr(2), 2);
    } else if (v.rfind("0x", 0) == 0) {
        value = parseRadix(std::string_view(v).substr(2), 16);
    } else if (v[0] == '0') {
        // Binary and hexadecimal texts start with 0 as well, so octal has to come after them:
        // "0x1F" is 31, "017" is 15.
        value = parseRadix(std::string_view(v).substr(1), 8);
    } else if (v.find(':') != std::string::npos) {
        value = 0;
        // Works from the last part to the first, each worth 60 times the one after it: "1:30:15"
        // gives 15 + 30 * 60 + 1 * 3600 = 5415.
        BigInt base = 1;
        std::string_view rest(v);
        while (!rest.empty()) {
            const std::size_t colon = rest.rfind(':');
            const std::string_view part = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
            value += parseRadix(part, 10) * base;
            base *= 60;
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(0, colon);
        }
    } else {
        value = parseRadix(v, 10);
    }
    return negative ? BigInt(-value) : value;
}

// Parses the whole text independently of the locale. std::from_chars takes no leading plus, so
// callers remove it beforehand.
double parseDoubleChars(std::string_view s) {
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the double range the reader gives an infinity, below it zero.
        // (Only a negative exponent can make a number too small.)
        const std::size_t e = s.find_first_of("eE");
        // std::from_chars reports both directions with the same error code, so the exponent's sign
        // tells them apart: "1e400" becomes infinity, "1e-400" becomes 0.
        const bool tooLarge = e == std::string_view::npos || s.substr(e + 1).find('-') == std::string_view::npos;
        const double magnitude = tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
        return !s.empty() && s.front() == '-' ? -magnitude : magnitude;
    }
    // A text that is only partly a number is refused too, rather than read up to the first odd
    // character.
    if (ec != std::errc() || end != s.data() + s.size()) throw std::invalid_argument("not a number");
    return value;
}

// Expects a text accepted by yamlFloat(). The sign is taken off first and multiplied back in, so
// each form below deals with a magnitude.
double yamlFloatValue(std::string_view text) {
    std::string v = withoutUnderscores(text);
    double sign = 1;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        sign = v[0] == '-' ? -1 : 1;
        v.erase(0, 1);
    }
    const std::string l = lower(v);
    if (l == ".inf") return sign * std::numeric_limits<double>::infinity();
    if (l == ".nan") return std::numeric_limits<double>::quiet_NaN();
    if (v.find(':') != std::string::npos) {
        double value = 0;
        // Base 60 from the right, as for integers, but the last part may carry a fraction:
        // "1:30.5" gives 30.5 + 1 * 60 = 90.5.
        double base = 1;
        std::string_view rest(v);
        while (!rest.empty()) {
            const std::size_t colon = rest.rfind(':');
            const std::string_view part = colon == std::string_view::npos ? rest : rest.substr(colon + 1);
            value += parseDoubleChars(part) * base;
            base *= 60;
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(0, colon);
        }
        return sign * value;
    }
    return sign * parseDoubleChars(v);
}

// Types an unquoted scalar, with the order of the tests settling overlaps: integer comes before
// float because yamlFloat() accepts plain digits too. The boolean words match in the listed
// spellings only, so "yEs" is a text here.
PlainScalar classify(std::string_view s) {
    PlainScalar p;
    static constexpr std::array<std::string_view, 9> kTrue = {"yes",  "Yes", "YES", "true", "True",
                                                              "TRUE", "on",  "On",  "ON"};
    static constexpr std::array<std::string_view, 9> kFalse = {"no",    "No",  "NO",  "false", "False",
                                                               "FALSE", "off", "Off", "OFF"};
    if (std::find(kTrue.begin(), kTrue.end(), s) != kTrue.end()) {
        p.kind = PlainScalar::BOOL;
        p.boolean = true;
    } else if (std::find(kFalse.begin(), kFalse.end(), s) != kFalse.end()) {
        p.kind = PlainScalar::BOOL;
    } else if (yamlInt(s)) {
        p.kind = PlainScalar::INT;
        p.integer = yamlIntValue(s);
    } else if (yamlFloat(s)) {
        p.kind = PlainScalar::FLOAT;
        p.real = yamlFloatValue(s);
    } else if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        // An empty unquoted scalar counts as null, which the numeric and boolean conversions
        // report as absent.
        p.kind = PlainScalar::NUL;
    }
    return p;
}

// ---- Text forms ----

SettingsException conversionError(std::string_view key, const SettingValue& value, std::string_view type) {
    // Returned rather than thrown, so the throw stays visible at each call. The value passes
    // through printable(), which keeps secrets out of the message.
    return SettingsException("Failed to convert setting " + quotedKey(key) + " (from " + value.origin + ") value \"" +
                             Settings::printable(key, value.text) + "\" to " + std::string(type));
}

// [+-]digits, nothing else, within the target's range.
template <typename T>
std::optional<T> parseWholeInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // Refuses "+-5", which would read as -5 once the plus is gone.
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Refuses trailing characters and numbers outside the range of T. Spaces are not skipped, so "
    // 5" fails as well.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

template <typename T>
std::optional<T> toInteger(std::string_view key, const SettingValue& value, std::string_view type) {
    if (value.isList) throw conversionError(key, value, type);
    // Unquoted YAML gets the YAML number forms, so 0x10 is 16 and 1_000 is 1000; the same
    // characters in quotes or on the command line go to parseWholeInteger() and are refused.
    if (value.yamlPlain) {
        const PlainScalar p = classify(value.text);
        if (p.kind == PlainScalar::NUL) return std::nullopt;
        // A float is an error even when it is whole: 5.0 is not turned into 5.
        if (p.kind != PlainScalar::INT) throw conversionError(key, value, type);
        const std::optional<int64_t> integer = p.integer.toInt64();
        // The value is narrowed only after passing the limits of T: 3000000000 fits 64 bits but is
        // refused for a 32-bit setting.
        if (!integer || *integer < std::numeric_limits<T>::min() || *integer > std::numeric_limits<T>::max())
            throw conversionError(key, value, type);
        return static_cast<T>(*integer);
    }
    // Blank means "not given" here, which lets an override such as an empty environment variable
    // make a number absent.
    if (isBlank(value.text)) return std::nullopt;
    const std::optional<T> parsed = parseWholeInteger<T>(value.text);
    if (!parsed) throw conversionError(key, value, type);
    return parsed;
}

// [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], finite.
std::optional<double> parseDecimalDouble(std::string_view s) {
    // The shape is checked by hand because std::from_chars would also take words such as "inf" and
    // "nan".
    std::string_view r = s;
    if (!r.empty() && (r.front() == '+' || r.front() == '-')) r.remove_prefix(1);
    std::string_view mantissa = r;
    const std::size_t e = r.find_first_of("eE");
    if (e != std::string_view::npos) {
        mantissa = r.substr(0, e);
        std::string_view exponent = r.substr(e + 1);
        if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
        if (exponent.empty() || !allOf(exponent, kDigits)) return std::nullopt;
    }
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    // One side of the point may be empty, so "5." and ".5" pass, but a lone "." does not.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!allOf(whole, kDigits) || !allOf(fraction, kDigits)) return std::nullopt;
    std::string_view body = s;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    const double value = parseDoubleChars(body);
    // "1e400" has a valid shape but comes back as infinity, and is refused here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// ---- Reading a settings file ----

void put(std::map<std::string, SettingValue, std::less<>>& layer, const std::string& key, SettingValue value,
         std::string_view file) {
    // emplace() leaves an existing entry in place and reports it. Two spellings can meet in one
    // key: b nested under a, and a literal "a.b", both flatten to "a.b".
    if (!layer.emplace(key, std::move(value)).second)
        throw SettingsException("Duplicate settings key " + quotedKey(key) + " in " + std::string(file));
}

SettingValue scalarValue(const YAML::Node& node, std::string_view file) {
    SettingValue v;
    v.origin = std::string(file);
    if (node.IsNull()) {
        // The text stays empty and the value is marked as unquoted, so classify() later sees a
        // null.
        v.yamlPlain = true;
        return v;
    }
    v.text = node.Scalar();
    // yaml-cpp tags an unquoted scalar "?" and a quoted one "!", which is what keeps a quoted
    // "123" a text.
    v.yamlPlain = node.Tag() == "?";
    return v;
}

void flatten(const YAML::Node& node, const std::string& prefix, std::map<std::string, SettingValue, std::less<>>& layer,
             std::string_view file, std::size_t depth) {
    // Bounds the recursion; the root mapping is at depth 0.
    if (depth > 64)
        throw SettingsException("Settings nested too deeply in " + std::string(file) + " at " + quotedKey(prefix));
    if (node.IsMap()) {
        if (node.size() == 0 && !prefix.empty()) {
            // An empty mapping has no children to store, so its own key is kept with an empty
            // text; contains() then finds it, and it can hide a value from the base file.
            put(layer, prefix, SettingValue{"", false, false, {}, std::string(file)}, file);
            return;
        }
        for (const auto& entry : node) {
            if (!entry.first.IsScalar())
                throw SettingsException("A settings key in " + std::string(file) + " under " + quotedKey(prefix) +
                                        " is not a text");
            const std::string name = entry.first.Scalar();
            // Joins the path with dots, so port under node becomes "node.port"; at the root there
            // is no prefix and no leading dot.
            flatten(entry.second, prefix.empty() ? name : prefix + "." + name, layer, file, depth + 1);
        }
        return;
    }
    if (node.IsSequence()) {
        const bool scalars = std::all_of(node.begin(), node.end(),
                                         [](const YAML::Node& item) { return item.IsScalar() || item.IsNull(); });
        // A list of plain values is stored twice, whole under its own key and item by item under
        // "key[0]", "key[1]" and so on. An empty sequence takes this branch too and is stored as
        // an empty list.
        if (scalars) {
            SettingValue list;
            list.isList = true;
            list.origin = std::string(file);
            std::size_t index = 0;
            for (const auto& item : node) {
                SettingValue entry = scalarValue(item, file);
                // The index test adds the comma even after an empty first item, so an empty item
                // followed by b gives ",b" and the positions stay readable.
                if (!list.text.empty() || index > 0) list.text += ",";
                list.text += entry.text;
                // Stores a copy, since the entry itself is moved into the list on the next line.
                put(layer, prefix + "[" + std::to_string(index) + "]", entry, file);
                list.items.push_back(std::move(entry));
                ++index;
            }
            put(layer, prefix, std::move(list), file);
        } else {
            std::size_t index = 0;
            // With a mapping or list among the items, only the indexed keys exist, such as
            // "servers[0].host"; the key of the sequence itself gets no entry.
            for (const auto& item : node)
                flatten(item, prefix + "[" + std::to_string(index++) + "]", layer, file, depth + 1);
        }
        return;
    }
    put(layer, prefix, scalarValue(node, file), file);
}

std::map<std::string, SettingValue, std::less<>> readYaml(std::string_view file, const std::string& content) {
    YAML::Node root;
    try {
        root = YAML::Load(content);
    } catch (const YAML::Exception& e) {
        throw SettingsException("Cannot read settings file " + std::string(file) + ": " + e.what());
    }
    std::map<std::string, SettingValue, std::less<>> layer;
    // An empty file is valid and adds nothing, so a profile file may be left blank.
    if (root.IsNull()) return layer;
    if (!root.IsMap())
        throw SettingsException("Settings file " + std::string(file) + " does not hold a mapping of keys");
    flatten(root, "", layer, file, 0);
    return layer;
}

// ---- Credentials inside a database address ----

bool isCredentialParameter(std::string_view name) {
    const std::string l = lower(name);
    return l == "user" || l == "username" || l == "password" || l == "pass" || l == "pwd" || l == "sslpassword";
}

// Hides credentials in two places, the part before '@' in the host section and the credential
// parameters of the query, and leaves the rest readable for error messages.
std::string maskAddress(std::string_view url) {
    std::string out(url);
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = out.find_first_of("/?#", start);
        const std::size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        // rfind() keeps searching to the left past the host section, so a match before its start
        // has to be ruled out.
        if (at != std::string::npos && at >= start && (end == std::string::npos || at < end))
            out.replace(start, at - start, Settings::MASK);
    }
    const std::size_t query = out.find('?');
    if (query == std::string::npos) return out;
    std::string masked = out.substr(0, query + 1);
    std::string_view rest = std::string_view(out).substr(query + 1);
    bool first = true;
    while (true) {
        // Walks the parameters in order and rebuilds the query: in "?user=bob&ssl=true" the value
        // bob is masked, while ssl=true is copied as it stands.
        const std::size_t amp = rest.find('&');
        const std::string_view param = rest.substr(0, amp);
        if (!first) masked += "&";
        first = false;
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && isCredentialParameter(param.substr(0, eq))) {
            masked += std::string(param.substr(0, eq + 1)) + std::string(Settings::MASK);
        } else {
            masked += std::string(param);
        }
        // The last parameter has no "&" after it; stopping here also copes with an empty query,
        // which passes through once as an empty parameter.
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return masked;
}

// "--key=value" / "-Dkey=value" without the prefix; a missing "=" gives the empty value.
std::pair<std::string, std::string> splitArgument(std::string_view body, std::size_t position) {
    // Splits at the first "=" only, so the value may contain more of them: "a=b=c" gives key "a"
    // and value "b=c".
    const std::size_t eq = body.find('=');
    std::string key(body.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : std::string(body.substr(eq + 1));
    if (key.empty())
        throw SettingsException("Argument #" + std::to_string(position) +
                                " names no key (expected --key=value or -Dname=value)");
    return {std::move(key), std::move(value)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

Settings::FileSource Settings::embeddedFiles() {
    return [](std::string_view name) -> std::optional<std::string> {
        const auto data = Resources::find(name);
        if (!data) return std::nullopt;
        return std::string(*data);
    };
}

// Profile "test" is read from "application-test.yml".
std::string Settings::profileFile(std::string_view profile) { return "application-" + std::string(profile) + ".yml"; }

Settings Settings::fromProcess(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // Starts at 1 because argv[0] is the program itself, not a setting.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    Map environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t eq = text.find('=');
        // Entries without "=" or with an empty name cannot be looked up by key and are skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        environment.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    Settings settings = load(args, environment, embeddedFiles());
    // Done after load() has returned, so arguments or files that fail to load install nothing.
    LaunchProperties::install(settings.launch_);
    return settings;
}

Settings Settings::load(const std::vector<std::string>& args, const Map& environment) {
    return load(args, environment, embeddedFiles());
}

// Sorts the arguments into command-line and launch values, picks the profile, then reads the base
// file and the profile's file through the given source. Placeholders and types are not examined
// here, just the form of the arguments and the files.
Settings Settings::load(const std::vector<std::string>& args, const Map& environment, const FileSource& files) {
    Settings s;
    s.environment_ = environment;
    std::size_t position = 0;
    for (const std::string& arg : args) {
        ++position;
        const std::string_view a(arg);
        // The size test leaves a bare "--" to the error branch below.
        if (a.size() > 2 && a.substr(0, 2) == "--") {
            auto [key, value] = splitArgument(a.substr(2), position);
            // A key given twice takes its last value, as a later source wins over an earlier one.
            s.commandLine_[key] = value;
        } else if (a.size() > 2 && a.substr(0, 2) == "-D") {
            auto [key, value] = splitArgument(a.substr(2), position);
            s.launch_[key] = value;
        } else {
            // The argument itself is not repeated: it may be a secret given in the wrong form.
            throw SettingsException("Argument #" + std::to_string(position) +
                                    " is not understood (expected --key=value or -Dname=value)");
        }
    }

    // The profile decides which file is read, so it is looked up before any file and cannot be set
    // in one. The first source that names it wins even when blank: an empty command-line value
    // hides the environment's profile and selects none.
    std::optional<std::string> profile;
    if (const auto it = s.commandLine_.find(PROFILE_KEY); it != s.commandLine_.end()) {
        profile = it->second;
    } else if (const auto lt = s.launch_.find(PROFILE_KEY); lt != s.launch_.end()) {
        profile = lt->second;
    } else if (const auto et = environment.find(PROFILE_ENVIRONMENT); et != environment.end()) {
        profile = et->second;
    }
    if (profile && trimControl(*profile).empty()) profile.reset();

    const std::optional<std::string> base = files(BASE_FILE);
    // The base file is required even when a profile is chosen, because the profile's file only
    // overrides parts of it.
    if (!base) throw SettingsException("The settings file " + std::string(BASE_FILE) + " is missing");
    // The order of insertion matters: findRaw() walks files_ backwards, so the profile's file,
    // added second, wins over the base file.
    s.files_.push_back(readYaml(BASE_FILE, *base));
    if (profile) {
        const std::string name = profileFile(*profile);
        const std::optional<std::string> content = files(name);
        if (!content) throw SettingsException("Unknown settings profile " + quotedKey(*profile) + " (no " + name + ")");
        s.files_.push_back(readYaml(name, *content));
        s.profile_ = *profile;
    }
    return s;
}

// Returns the winning value as written, with placeholders unexpanded. The origin recorded here is
// what a later conversion error names as the source.
std::optional<SettingValue> Settings::findRaw(std::string_view key) const {
    if (const auto it = commandLine_.find(key); it != commandLine_.end())
        return SettingValue{it->second, false, false, {}, "command-line argument --" + std::string(key)};
    if (const auto it = launch_.find(key); it != launch_.end())
        return SettingValue{it->second, false, false, {}, "launch property -D" + std::string(key)};
    // Tries the key as spelled, then its upper-case form: "node.max-handshakes" is also found as
    // NODE_MAX_HANDSHAKES.
    for (const std::string& name : {std::string(key), environmentName(key)}) {
        if (const auto it = environment_.find(name); it != environment_.end())
            return SettingValue{it->second, false, false, {}, "environment variable " + name};
    }
    for (auto layer = files_.rbegin(); layer != files_.rend(); ++layer) {
        if (const auto it = layer->find(key); it != layer->end()) return it->second;
    }
    return std::nullopt;
}

// Expands the ${name} and ${name:default} parts of a text. visiting holds the names being
// resolved, outermost first, and serves to detect cycles; depth counts the nesting within this
// text; key is used for messages only.
std::string Settings::resolveText(std::string_view key, std::string_view text, std::vector<std::string>& visiting,
                                  std::size_t depth) const {
    // Most of the work is skipped for a text without placeholders, and this is also where the
    // recursion ends.
    if (text.find("${") == std::string_view::npos) return std::string(text);
    if (visiting.size() + depth > kMaxPlaceholderDepth)
        throw SettingsException("Placeholders nested too deeply in setting " + quotedKey(key));
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find("${", i);
        if (open == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, open - i));
        // The matching "}", with nested "${...}" inside.
        std::size_t nesting = 1;
        std::size_t j = open + 2;
        std::size_t colon = std::string_view::npos;
        for (; j < text.size(); ++j) {
            if (text.compare(j, 2, "${") == 0) {
                ++nesting;
                // Steps over the brace as well, since the two characters open one nested
                // placeholder.
                ++j;
            } else if (text[j] == '}') {
                if (--nesting == 0) break;
            } else if (text[j] == ':' && nesting == 1 && colon == std::string_view::npos) {
                colon = j;
            }
        }
        if (j >= text.size()) {  // unterminated: kept as written
            out.append(text.substr(open));
            break;
        }
        const std::string_view inner = text.substr(open + 2, j - open - 2);
        const std::string_view rawName =
            colon == std::string_view::npos ? inner : text.substr(open + 2, colon - open - 2);
        // The name may contain placeholders too, as in "${url.${region}}"; they are expanded first
        // to give the key to look up.
        const std::string name = resolveText(key, rawName, visiting, depth + 1);
        // find() puts the requested key in the list at the outset, so a setting that refers to
        // itself is caught at once. The test precedes the lookup, so a default does not rescue a
        // cycle.
        if (std::find(visiting.begin(), visiting.end(), name) != visiting.end())
            throw SettingsException("Circular placeholder reference " + quotedKey(name) + " in setting " +
                                    quotedKey(key));
        std::optional<SettingValue> found = findRaw(name);
        if (found) {
            // The name is listed only while its own value is expanded, so using "${a}" twice side
            // by side is no cycle.
            visiting.push_back(name);
            // Inserts the text as written, not its typed form: an unquoted yes arrives as "yes",
            // not "true".
            out += resolved(name, std::move(*found), visiting).text;
            visiting.pop_back();
        } else if (colon != std::string_view::npos) {
            // Reached only when the name is set nowhere; a name set to an empty text counts as
            // found and suppresses the default.
            out += resolveText(key, text.substr(colon + 1, j - colon - 1), visiting, depth + 1);
        } else {
            throw SettingsException("Could not resolve placeholder " + quotedKey(name) + " in setting " +
                                    quotedKey(key));
        }
        // Continues after the closing brace in the source text, so inserted text is not scanned a
        // second time.
        i = j + 1;
    }
    return out;
}

SettingValue Settings::resolved(std::string_view key, SettingValue value, std::vector<std::string>& visiting) const {
    // An unquoted scalar that YAML reads as a text (a placeholder, say) stays a text once resolved.
    if (value.yamlPlain && !value.isList && classify(value.text).kind == PlainScalar::STRING) value.yamlPlain = false;
    // Has to follow the flag change above: "${PORT:9190}" is a text before expansion but would
    // look like a YAML integer afterwards.
    value.text = resolveText(key, value.text, visiting, 0);
    for (SettingValue& item : value.items) {
        if (item.yamlPlain && classify(item.text).kind == PlainScalar::STRING) item.yamlPlain = false;
        item.text = resolveText(key, item.text, visiting, 0);
    }
    return value;
}

std::optional<SettingValue> Settings::find(std::string_view key) const {
    std::optional<SettingValue> raw = findRaw(key);
    if (!raw) return std::nullopt;
    // Starting with the key itself is what makes a reference back to it show up as circular.
    std::vector<std::string> visiting{std::string(key)};
    return resolved(key, std::move(*raw), visiting);
}

// Looks at the raw value only, so it is true for an empty value and for one whose placeholders
// cannot be resolved.
bool Settings::contains(std::string_view key) const { return findRaw(key).has_value(); }

// Gives the text after placeholder expansion but before typing: an unquoted yes is "yes" here and
// "true" from getText().
std::optional<std::string> Settings::getProperty(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    if (!v) return std::nullopt;
    return v->text;
}

std::optional<std::string> Settings::getText(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    if (!v) return std::nullopt;
    return toText(*v);
}

// Absent covers two cases, a key set nowhere and a value that is null or blank; toInt32() reports
// the second, and the other numeric getters work the same way.
std::optional<int32_t> Settings::getInt32(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    return v ? toInt32(key, *v) : std::nullopt;
}

std::optional<int64_t> Settings::getInt64(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    return v ? toInt64(key, *v) : std::nullopt;
}

std::optional<bool> Settings::getBoolean(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    return v ? toBoolean(key, *v) : std::nullopt;
}

std::optional<double> Settings::getDouble(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    return v ? toDouble(key, *v) : std::nullopt;
}

std::optional<Decimal> Settings::getDecimal(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    return v ? toDecimal(key, *v) : std::nullopt;
}

// Absent means only that the key is set nowhere; a key with an empty value gives an empty list.
std::optional<std::vector<std::string>> Settings::getList(std::string_view key) const {
    const std::optional<SettingValue> v = find(key);
    if (!v) return std::nullopt;
    return toList(*v);
}

// ---- Conversions ----

std::string Settings::toText(const SettingValue& value) {
    if (value.isList) {
        std::string out;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            // Commas inside an item are not escaped, so the joined text cannot always be split
            // back into the same items.
            if (i > 0) out += ",";
            out += toText(value.items[i]);
        }
        return out;
    }
    // Quoted YAML and values from outside the files are returned exactly as written.
    if (!value.yamlPlain) return value.text;
    const PlainScalar p = classify(value.text);
    switch (p.kind) {
        case PlainScalar::NUL:
            return "";
        case PlainScalar::BOOL:
            return p.boolean ? "true" : "false";
        case PlainScalar::INT:
            return p.integer.str();
        case PlainScalar::FLOAT:
            // An unquoted number takes its canonical form, so 1.10 becomes "1.1"; a text that
            // merely looks like a number needs quotes to stay unchanged.
            return doubleText(p.real);
        case PlainScalar::STRING:
            break;
    }
    return value.text;
}

std::optional<int32_t> Settings::toInt32(std::string_view key, const SettingValue& value) {
    return toInteger<int32_t>(key, value, "a 32-bit integer");
}

std::optional<int64_t> Settings::toInt64(std::string_view key, const SettingValue& value) {
    return toInteger<int64_t>(key, value, "a 64-bit integer");
}

std::optional<bool> Settings::toBoolean(std::string_view key, const SettingValue& value) {
    if (value.isList) throw conversionError(key, value, "a boolean");
    if (value.yamlPlain) {
        const PlainScalar p = classify(value.text);
        if (p.kind == PlainScalar::NUL) return std::nullopt;
        // Other unquoted kinds fall through to the text forms below, which is how a plain 1 or 0
        // is accepted.
        if (p.kind == PlainScalar::BOOL) return p.boolean;
    }
    // More lenient than classify(): surrounding blanks and any letter case are accepted, so " TrUe
    // " in quotes is true.
    const std::string text = lower(trimControl(value.text));
    if (text.empty()) return std::nullopt;
    if (text == "true" || text == "on" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "off" || text == "no" || text == "0") return false;
    throw conversionError(key, value, "a boolean");
}

std::optional<double> Settings::toDouble(std::string_view key, const SettingValue& value) {
    if (value.isList) throw conversionError(key, value, "a number");
    if (value.yamlPlain) {
        const PlainScalar p = classify(value.text);
        switch (p.kind) {
            case PlainScalar::NUL:
                return std::nullopt;
            case PlainScalar::INT:
                // A whole number is accepted where a fraction is expected, so 5 need not be
                // written as 5.0.
                return p.integer.toDouble();
            case PlainScalar::FLOAT:
                // YAML can spell infinity and not-a-number, but such values are refused, as they
                // are on the text path.
                if (!std::isfinite(p.real)) throw conversionError(key, value, "a finite number");
                return p.real;
            case PlainScalar::BOOL:
                throw conversionError(key, value, "a number");
            case PlainScalar::STRING:
                break;
        }
    }
    if (isBlank(value.text)) return std::nullopt;
    const std::optional<double> parsed = parseDecimalDouble(value.text);
    if (!parsed) throw conversionError(key, value, "a finite number");
    return parsed;
}

std::optional<Decimal> Settings::toDecimal(std::string_view key, const SettingValue& value) {
    if (value.isList) throw conversionError(key, value, "a decimal");
    // Quoted text reaches Decimal::parse() unchanged, so "0.50" in quotes skips the detour through
    // a double that an unquoted 0.50 takes.
    std::string text = value.text;
    if (value.yamlPlain) {
        const PlainScalar p = classify(value.text);
        switch (p.kind) {
            case PlainScalar::NUL:
                return std::nullopt;
            case PlainScalar::INT:
                return Decimal(p.integer, 0);
            case PlainScalar::FLOAT:
                // Read as a double, then through the double's canonical text: 0.50 gives 0.5, 1E7 gives 1.0E7.
                if (!std::isfinite(p.real)) throw conversionError(key, value, "a decimal");
                text = doubleText(p.real);
                break;
            case PlainScalar::BOOL:
                throw conversionError(key, value, "a decimal");
            case PlainScalar::STRING:
                break;
        }
    }
    if (isBlank(text)) return std::nullopt;
    try {
        return Decimal::parse(text);
    } catch (const std::exception&) {
        throw conversionError(key, value, "a decimal");
    }
}

std::vector<std::string> Settings::toList(const SettingValue& value) {
    std::vector<std::string> out;
    if (value.isList) {
        // Items of a YAML list are taken over untrimmed, unlike the pieces of a comma-separated
        // text below.
        for (const SettingValue& item : value.items) out.push_back(toText(item));
        return out;
    }
    const std::string text = toText(value);
    // Without this an empty text would give a list holding one empty entry.
    if (text.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Empty pieces are kept: "a, ,b" gives "a", "" and "b", and a trailing comma adds an empty
        // last entry.
        out.emplace_back(trimControl(
            std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Writes a double as its significant digits plus a decimal exponent, then lays them out plainly
// from 0.001 up to but not including 10000000 and with an "E" exponent outside that range. There
// is at least one digit on each side of the point.
std::string Settings::doubleText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Zero compares equal to negative zero, so the sign bit decides which text is written.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form, e.g. "1.2345e+02" or "5e-01".
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice
    const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    std::string_view rest = sci;
    if (rest.front() == '-') {
        out.push_back('-');
        rest.remove_prefix(1);
    }
    const std::size_t e = rest.find('e');
    // Collects the digits without the point: "1.2345e+02" becomes "12345" with exponent 2.
    std::string digits;
    for (char c : rest.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // std::from_chars does not take a plus, so it is stepped over; a minus is left for it to read.
    std::from_chars(rest.data() + e + 1 + (rest[e + 1] == '+' ? 1 : 0), rest.data() + rest.size(), exponent);
    if (digits.size() == 1) {
        // When one digit suffices, the closest two-digit decimal that reads back the same is preferred
        // (4.9E-324 rather than 5.0E-324).
        std::array<char, 64> two{};
        const auto [twoEnd, twoEc] =
            std::to_chars(two.data(), two.data() + two.size(), std::fabs(value), std::chars_format::scientific, 1);
        (void)twoEc;
        double back = 0;
        std::from_chars(two.data(), twoEnd, back);
        const std::string_view t(two.data(), static_cast<std::size_t>(twoEnd - two.data()));
        // Replaces the digit only when the two-digit form reads back as the same double and its
        // second digit is not 0; 0.5 gives "5.0e-01" and keeps its single digit.
        if (back == std::fabs(value) && t.size() > 2 && t[2] != '0') {
            digits = {t[0], t[2]};
            // The exponent is read again because it can differ too: 1e-323 becomes 9.9E-324.
            exponent = 0;
            std::from_chars(t.data() + t.find('e') + 1 + (t[t.find('e') + 1] == '+' ? 1 : 0), t.data() + t.size(),
                            exponent);
        }
    }
    if (exponent >= -3 && exponent < 7) {
        if (exponent >= 0) {
            const auto intDigits = static_cast<std::size_t>(exponent) + 1;
            // 1200 has the digits "12" and exponent 3, so it needs four integer digits: two zeros
            // are added and the result is "1200.0".
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
                out += ".0";
            } else {
                // For 123.45 the digits "12345" with exponent 2 split after the third, giving
                // "123" and "45".
                out += digits.substr(0, intDigits);
                out += ".";
                out += digits.substr(intDigits);
            }
        } else {
            out += "0.";
            // 0.05 has the digit "5" and exponent -2, so one zero goes in after the point.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    out.push_back(digits[0]);
    out.push_back('.');
    // A single digit gets a 0 after the point, so ten million reads "1.0E7".
    out += digits.size() > 1 ? digits.substr(1) : "0";
    out += "E" + std::to_string(exponent);
    return out;
}

// Dots and dashes both become underscores, so "a.b" and "a-b" share the name A_B. Other
// characters, such as the brackets of an indexed key, are kept.
std::string Settings::environmentName(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '.' || c == '-') {
            out.push_back('_');
        } else {
            out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return out;
}

// Tests only how the key ends, in any letter case: "db_password" is secret, "password-hint" is
// not.
bool Settings::isSecretKey(std::string_view key) {
    const std::string l = lower(key);
    return endsWith(l, "secret") || endsWith(l, "password");
}

std::string Settings::printable(std::string_view key, std::string_view value) {
    if (isSecretKey(key)) return std::string(MASK);
    const std::string l = lower(key);
    // An address is masked in part, so its host stays readable in messages; the endings cover both
    // the dotted key and its environment form.
    if (l == "db_url" || endsWith(l, "datasource.url") || endsWith(l, "datasource_url")) return maskAddress(value);
    return std::string(value);
}

}  // namespace velmora
