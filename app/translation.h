// A language catalog in the GNU message-object form (.mo), for the front ends that run without wxWidgets. The
// windows load the same files through wxTranslations.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app {

class MessageCatalog {
public:
    // Reads a .mo file; false with a reason in *error when it is missing or not a catalog.
    bool Load(const std::string& path, std::string* error);
    // Parses catalog bytes (for tests and Load).
    bool Parse(std::string_view bytes, std::string* error);
    // The translation of `text`, or `text` itself when the catalog has none.
    std::string_view Translate(std::string_view text) const;
    bool Empty() const { return entries_.empty() && plurals_.empty(); }

    // A count's word in its plural form. The built-in texts are Russian, whose three forms (1 строка, 2
    // строки, 5 строк) are given; a catalog's entry is found by the first two (msgid, msgid_plural) and its
    // form chosen by the rule of the catalog's language: one form, two (one / other), or three as in Russian.
    std::string_view TranslatePlural(std::string_view one, std::string_view few, std::string_view many,
                                     std::int64_t n) const;

private:
    void ReadHeader(std::string_view header);

    std::map<std::string, std::string, std::less<>> entries_;
    // msgid NUL msgid_plural -> the forms.
    std::map<std::string, std::vector<std::string>, std::less<>> plurals_;
    int pluralForms_ = 2;
};

// Which of `forms` (1, 2 or 3) plural forms a count `n` takes: none beyond the first for a language without
// plurals, "one" for 1 alone with two, and the Russian rule with three.
int PluralIndex(int forms, std::int64_t n);

// The catalog picked up beside the executable when none is named: qk950-tool.mo.
inline constexpr const char* kLanguageFileName = "qk950-tool.mo";

// The folder of the running executable (empty when unknown).
std::string ExecutableFolder();

// The bytes of a language file, read only if it is a regular file (a FIFO would block for ever); false with
// what is wrong in *error.
bool ReadLanguageFile(const std::string& path, std::string* bytes, std::string* error);

}  // namespace app
