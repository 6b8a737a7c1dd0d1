// The table of languages and what reads it.
#include "judge/languages.hpp"

#include <fstream>
#include <regex>
#include <sstream>

// Time factors, measured with a plain correct solution on the volume family
// (the heaviest, 80 s of CPU for compiled code): see README.md, "Languages".
namespace {
constexpr double PYTHON_TIME_FACTOR = 5;  // 264 s of CPU measured against 80 s
constexpr double JAVA_TIME_FACTOR = 2;    // 9.5 s measured; 2 for slower input reading and the JIT
}  // namespace

std::vector<Language> builtin_languages() {
    const std::string c = "cc -std=c11 -O2 -Wall -o {out} {src} -lm";
    const std::string cpp = "c++ -std=c++17 -O2 -Wall -o {out} {src}";
    // A JVM sized for one processor and the box's task limit: the serial
    // collector and one processor's worth of compiler threads.
    const std::string java = "java -XX:+UseSerialGC -XX:ActiveProcessorCount=1 -Xss64m -cp {out} {class}";
    return {
        {"c", c, "{out}", 1},
        {"cpp", cpp, "{out}", 1},
        {"cc", cpp, "{out}", 1},
        {"make", "make all", "{out}", 1},
        {"py", "", "python3 {src}", PYTHON_TIME_FACTOR},
        // javac writes the classes into the scratch; the build's one output is their jar.
        {"java", "mkdir -p classes && javac -d classes {src} && jar cf {out} -C classes .", java,
         JAVA_TIME_FACTOR},
        {"rs", "rustc -O -o {out} {src}", "{out}", 1},
    };
}

const Language* find_language(const std::vector<Language>& table, const std::string& name) {
    for (const Language& language : table)
        if (language.name == name) return &language;
    return nullptr;
}

Language& language_row(std::vector<Language>& table, const std::string& name) {
    for (Language& language : table)
        if (language.name == name) return language;
    table.push_back(Language{name, "", "", 1});
    return table.back();
}

std::string extension_of(const std::string& file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == file_name.size()) return "";
    return file_name.substr(dot + 1);
}

const Language* interpreter_language(const std::vector<Language>& table, const std::string& program) {
    std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    for (const Language& language : table) {
        std::string first = language.run.substr(0, language.run.find(' '));
        if (first.empty() || first[0] == '{') continue;
        // python3 also names python3.11
        bool versioned = base.size() > first.size() && base.compare(0, first.size(), first) == 0 &&
                         base.find_first_not_of("0123456789.", first.size()) == std::string::npos;
        if (base == first || versioned) return &language;
    }
    return nullptr;
}

std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string placeholder = "{" + key + "}";
        for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string java_main_class(const std::string& dir, const std::vector<std::string>& sources) {
    static const std::regex main_method(R"(static\s+(public\s+)?void\s+main\s*\()");
    static const std::regex package(R"((^|\n)\s*package\s+([A-Za-z_][A-Za-z0-9_.]*)\s*;)");
    static const std::regex class_name(R"(\b(class|record|enum|interface)\s+([A-Za-z_][A-Za-z0-9_]*))");
    for (const std::string& source : sources) {
        std::ifstream file(dir + "/" + source, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        const std::string code = text.str();
        std::smatch found;
        if (!std::regex_search(code, found, main_method)) continue;
        // The class declared last before main; else the file's name.
        const std::string before = code.substr(0, static_cast<std::size_t>(found.position(0)));
        std::string name = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
        name = name.substr(0, name.rfind('.'));
        for (std::sregex_iterator it(before.begin(), before.end(), class_name), end; it != end; ++it)
            name = (*it)[2].str();
        return std::regex_search(code, found, package) ? found[2].str() + "." + name : name;
    }
    return "";
}
