// A language catalog in the GNU message-object form (.mo), for the front ends that run without wxWidgets. The
// windows load the same files through wxTranslations.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace app {

class MessageCatalog {
public:
    // Reads a .mo file; false with a reason in *error when it is missing or not a catalog.
    bool Load(const std::string& path, std::string* error);
    // Parses catalog bytes (for tests and Load).
    bool Parse(std::string_view bytes, std::string* error);
    // The translation of `text`, or `text` itself when the catalog has none.
    std::string_view Translate(std::string_view text) const;
    bool Empty() const { return entries_.empty(); }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

// The catalog picked up beside the executable when none is named: qk950-tool.mo.
inline constexpr const char* kLanguageFileName = "qk950-tool.mo";

// The folder of the running executable (empty when unknown).
std::string ExecutableFolder();

// The bytes of a language file, read only if it is a regular file (a FIFO would block for ever); false with
// what is wrong in *error.
bool ReadLanguageFile(const std::string& path, std::string* bytes, std::string* error);

}  // namespace app
