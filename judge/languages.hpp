// The languages a program may be written in, one row each: how it is built
// and how it is run. A submission's language comes from its file's
// extension or its directory's files; a judge run's from the interpreter
// its PROGRAM names (python3 sol.py, java -cp DIR Main).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Language {
    std::string name;   // the extension ("c", "java"), or "make" for a directory with a Makefile
    std::string build;  // a shell command run in a copy of the sources; empty: nothing to build
    // The program's words, split at blanks: {out} the built file, {src} the
    // sources, {dir} the directory they sit in, {class} Java's main class.
    std::string run;
    double time_factor = 1;  // the families' CPU limits are multiplied by it
};

// c, cpp, cc, make, py, java, rs.
std::vector<Language> builtin_languages();

// The row of that name, or null.
const Language* find_language(const std::vector<Language>& table, const std::string& name);
// The row of that name, made (copying nothing) when there is none.
Language& language_row(std::vector<Language>& table, const std::string& name);

// "java" for "Main.java"; empty for "README" and ".profile".
std::string extension_of(const std::string& file_name);

// The language whose run command starts with PROGRAM's interpreter
// (python3, python3.11, java: by the last part of its path), or null.
const Language* interpreter_language(const std::vector<Language>& table, const std::string& program);

// text with every {key} of values replaced by its value.
std::string fill_placeholders(std::string text,
                              const std::vector<std::pair<std::string, std::string>>& values);

// The main class of Java sources (relative to dir): the class of the file
// that declares "static void main" (the class declared last before it),
// with its package ("app.Main"); empty
// when none does.
std::string java_main_class(const std::string& dir, const std::vector<std::string>& sources);
