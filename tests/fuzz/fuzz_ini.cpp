// libFuzzer target: the INI codec and the settings read from it. A settings file is outside input
// (edited by hand, copied from another machine, cut short by a full disk). Besides not crashing,
// the codec must be stable: what it writes reads back to the same text, and a value it writes
// reads back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/ini.h"
#include "core/common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindrell;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    common::IniDocument doc = common::IniDocument::parse(text);

    common::Settings settings("unused.cfg");
    settings.readFrom(doc, common::ScreenSize{1024, 768});

    // Writing once settles the text: a second round gives the same bytes.
    const std::string once = doc.serialize();
    const std::string twice = common::IniDocument::parse(once).serialize();
    if (once != twice) std::abort();

    // A value written under a section and key named from the input (letters and digits, as the
    // program's own names are) reads back unchanged after a round through the text.
    auto nameFrom = [&](std::size_t from, std::size_t n) {
        static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
        std::string name = "N";
        for (std::size_t i = from; i < size && i < from + n; ++i) name += kChars[data[i] % (sizeof kChars - 1)];
        return name;
    };
    const std::string section = nameFrom(0, 6);
    const std::string key = nameFrom(6, 6);
    doc.writeInteger(section, key, -123456789);
    doc.writeString(section, key + "s", text.substr(0, std::min<std::size_t>(size, 40)));
    const common::IniDocument back = common::IniDocument::parse(doc.serialize());
    if (back.readInteger(section, key, 0) != -123456789) std::abort();
    if (back.readString(section, key + "s", "") != doc.readString(section, key + "s", "")) std::abort();
    return 0;
}
