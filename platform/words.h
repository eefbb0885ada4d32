// The words the program says to people. Every layer writes its messages in the program's built-in language
// (Russian), with "%1" .. "%9" standing for the parts that vary (a port, a path, a count, the system's own
// error text). The front end that runs installs the language it chose; a message is translated as a whole and
// only then filled, so a translation may put the parts in its own order. The layers below the front ends thus
// speak the technician's language without knowing where the translations come from.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A built-in text's translation (UTF-8); the text itself where there is none.
using Translator = std::function<std::string(std::string_view builtIn)>;

// Installs the language (an empty one restores the built-in texts). Install before any worker starts: the
// workers build their messages through it without a lock.
void InstallTranslator(Translator translator);

// `builtIn` in the installed language, its "%1" .. "%9" replaced by `parts` (which are not translated: a part
// that is itself a message was made with Say).
std::string Say(std::string_view builtIn, const std::vector<std::string>& parts = {});

// "%1" .. "%9" in `text` replaced by `parts`; a marker with no part stays as it is, and a part's own text is
// never read for markers.
std::string Fill(std::string_view text, const std::vector<std::string>& parts);

}  // namespace platform
