#include "app/translation.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace app {

namespace {
constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr std::uint32_t kMoMagicSwapped = 0xde120495;
// A catalog of ours holds a few hundred texts in some ten KiB; anything far larger is not one, and a file
// made to cost work is refused before any entry is copied.
constexpr std::size_t kMaxCatalogBytes = 1u << 20;
constexpr std::uint32_t kMaxCatalogEntries = 10000;
// The texts of a catalog lie side by side, each once; a few shared between entries are allowed, not one text
// behind every entry.
constexpr std::uint64_t kMaxStringBytesPerFileByte = 2;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

bool ReadLanguageFile(const std::string& path, std::string* bytes, std::string* error) {
    // A FIFO or a terminal named as the language file would block the start for ever.
    std::optional<std::string> read = platform::ReadRegularFile(path, kMaxCatalogBytes, "файл языка", error);
    if (!read) return false;
    *bytes = std::move(*read);
    // Checked here, so the windows (which hand the bytes to the toolkit's own reader) never get a catalog
    // that would keep the start busy.
    MessageCatalog check;
    if (!check.Parse(*bytes, error)) {
        *error = path + ": " + *error;
        bytes->clear();
        return false;
    }
    return true;
}

bool MessageCatalog::Load(const std::string& path, std::string* error) {
    std::string bytes;
    if (!ReadLanguageFile(path, &bytes, error)) return false;
    return Parse(bytes, error);
}

bool MessageCatalog::Parse(std::string_view bytes, std::string* error) {
    entries_.clear();
    plurals_.clear();
    pluralForms_ = 2;
    auto u32 = [&](std::size_t at, bool swap, std::uint32_t* out) {
        if (at > bytes.size() || bytes.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        *out =
            swap ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                 : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
        return true;
    };
    if (bytes.size() > kMaxCatalogBytes) {
        *error = "the language catalog is larger than " + std::to_string(kMaxCatalogBytes >> 10) +
                 " KiB, more than any catalog of this program: name the right .mo file";
        return false;
    }
    std::uint32_t magic = 0;
    if (!u32(0, false, &magic) || (magic != kMoMagic && magic != kMoMagicSwapped)) {
        *error = "not a language catalog (.mo file)";
        return false;
    }
    const bool swap = magic == kMoMagicSwapped;
    std::uint32_t count = 0, origTable = 0, transTable = 0;
    if (!u32(8, swap, &count) || !u32(12, swap, &origTable) || !u32(16, swap, &transTable)) {
        *error = "truncated language catalog";
        return false;
    }
    if (count > kMaxCatalogEntries) {
        *error = "the language catalog lists " + std::to_string(count) + " texts, more than " +
                 std::to_string(kMaxCatalogEntries) + ": it is damaged or not one of ours";
        return false;
    }
    // Every string lies within the file, and together they are not much more than the file: a catalog whose
    // entries all point into one long text would cost work out of all proportion to its size.
    const std::uint64_t budget = std::uint64_t{bytes.size()} * kMaxStringBytesPerFileByte;
    std::uint64_t spent = 0;
    auto stringAt = [&](std::uint32_t table, std::uint32_t i, std::string_view* out) {
        std::uint32_t len = 0, off = 0;
        const std::size_t at = std::size_t{table} + std::size_t{i} * 8;
        if (!u32(at, swap, &len) || !u32(at + 4, swap, &off)) return false;
        if (off > bytes.size() || bytes.size() - off < len) return false;
        spent += len;
        *out = bytes.substr(off, len);
        return true;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view orig, trans;
        if (!stringAt(origTable, i, &orig) || !stringAt(transTable, i, &trans)) {
            entries_.clear();
            plurals_.clear();
            *error = "damaged language catalog";
            return false;
        }
        if (spent > budget) {
            entries_.clear();
            plurals_.clear();
            *error = "damaged language catalog (its texts overlap far beyond its size)";
            return false;
        }
        if (orig.empty()) {
            ReadHeader(trans);
            continue;
        }
        if (trans.empty()) continue;  // untranslated
        if (orig.find('\0') != std::string_view::npos) {
            std::vector<std::string>& forms = plurals_[std::string(orig)];
            for (std::size_t from = 0;;) {
                const std::size_t end = trans.find('\0', from);
                forms.emplace_back(trans.substr(from, end - from));
                if (end == std::string_view::npos) break;
                from = end + 1;
            }
        }
        // The singular also stands alone, for a lookup of the first form by itself.
        entries_.emplace(std::string(orig.substr(0, orig.find('\0'))),
                         std::string(trans.substr(0, trans.find('\0'))));
    }
    return true;
}

void MessageCatalog::ReadHeader(std::string_view header) {
    // "Plural-Forms: nplurals=3; plural=...": the count of forms decides the rule (see PluralIndex).
    const std::size_t at = header.find("nplurals=");
    if (at == std::string_view::npos || at + 9 >= header.size()) return;
    const char digit = header[at + 9];
    if (digit >= '1' && digit <= '3') pluralForms_ = digit - '0';
}

int PluralIndex(int forms, std::int64_t n) {
    if (n < 0) n = -n;
    switch (forms) {
        case 1:
            return 0;
        case 3: {
            const std::int64_t ten = n % 10, hundred = n % 100;
            if (ten == 1 && hundred != 11) return 0;
            if (ten >= 2 && ten <= 4 && (hundred < 10 || hundred >= 20)) return 1;
            return 2;
        }
        default:
            return n == 1 ? 0 : 1;
    }
}

std::string_view MessageCatalog::TranslatePlural(std::string_view one, std::string_view few,
                                                 std::string_view many, std::int64_t n) const {
    std::string key(one);
    key.push_back('\0');
    key.append(few);
    const auto it = plurals_.find(key);
    if (it != plurals_.end() && !it->second.empty()) {
        const auto index = static_cast<std::size_t>(PluralIndex(pluralForms_, n));
        return index < it->second.size() ? std::string_view(it->second[index]) : it->second.back();
    }
    // No entry: the built-in Russian.
    const int index = PluralIndex(3, n);
    return index == 0 ? one : index == 1 ? few : many;
}

std::string_view MessageCatalog::Translate(std::string_view text) const {
    auto it = entries_.find(text);
    return it == entries_.end() ? text : std::string_view(it->second);
}

std::string ExecutableFolder() { return platform::ExecutableFolder(); }

}  // namespace app
