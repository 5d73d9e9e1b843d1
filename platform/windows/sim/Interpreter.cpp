/*
 * Turns a command line into the program, arguments and redirections the simulated host acts on.
 * Whatever the program, firstWord takes the program word by quotes alone and split_command_line
 * applies the backslash rules to what follows. A line that starts with cmd goes through more
 * stages first: the /c check, quote stripping, variable expansion, then a scan that lifts the
 * redirections out. That order matters, since each stage reads the text the one before it left.
 * Nothing is shared between calls; a line that cannot be simulated comes back with its error text
 * set.
 */
#include "Interpreter.hpp"

#include <cctype>

#include "SimInternal.hpp"

namespace zelvor {
namespace platform {
namespace sim {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first word of a line and where the rest begins.
std::string firstWord(const std::string& line, size_t& rest) {
    // Quotes are dropped and only switch blank-splitting off and on, so "C:\Program Files\x.exe"
    // is one word. A backslash is plain text here, and an unclosed quote takes the rest of the
    // line.
    size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    std::string word;
    bool quoted = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            quoted = !quoted;
        } else if (isBlank(c) && !quoted) {
            break;
        } else {
            word += c;
        }
    }
    // This is the index of the blank that ended the word, or the line's size, so callers skip the
    // blanks themselves.
    rest = at;
    return word;
}

bool isInterpreter(const std::string& word) {
    const std::string w = foldNarrow(word);
    const auto endsWith = [&](const std::string& tail) {
        // The size is compared first because the subtraction is unsigned and would wrap for a
        // short word. The tail includes the backslash, so "mycmd.exe" does not match.
        return w.size() >= tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0;
    };
    return w == "cmd" || w == "cmd.exe" || endsWith("\\cmd.exe");
}

bool isOperator(char c) {
    return c == '>' || c == '<' || c == '|' || c == '&';
}

}  // namespace

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    std::string first = firstWord(line, at);
    while (at < line.size() && isBlank(line[at]))
        ++at;
    // A blank line gives no words at all, so callers must check for that before skipping the
    // program word. An empty quoted program with arguments after it is kept as an empty first
    // word.
    if (first.empty() && at >= line.size()) {
        return words;
    }
    words.push_back(first);
    while (at < line.size()) {
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || !isBlank(line[at]))) {
            // Backslashes are counted before anything is written, because their meaning depends on
            // whether a quote follows the run.
            size_t slashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++slashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                word.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    word += '"';
                    ++at;
                } else if (quoted && at + 1 < line.size() && line[at + 1] == '"') {
                    word += '"';
                    at += 2;
                } else {
                    quoted = !quoted;
                    ++at;
                }
            } else {
                word.append(slashes, '\\');
                // The run of backslashes may have ended at a blank or at the end of the line;
                // without this second check the blank would join the word.
                if (at < line.size() && (quoted || !isBlank(line[at]))) {
                    word += line[at++];
                }
            }
        }
        // The word is added even when empty, which is how "" becomes an argument.
        words.push_back(word);
        while (at < line.size() && isBlank(line[at]))
            ++at;
    }
    return words;
}

std::string strip_outer_quotes(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at >= text.size() || text[at] != '"') {
        return text.substr(at);
    }
    std::string inner = text.substr(at + 1);
    // The last quote goes even when text follows it, and inner quotes stay. With no second quote
    // only the leading one is removed.
    const size_t last = inner.rfind('"');
    if (last != std::string::npos) {
        inner.erase(last, 1);
    }
    return inner;
}

std::string expand_variables(const std::string& text,
                             const std::function<bool(const std::string&, std::string&)>& lookup) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        if (open == std::string::npos) {
            break;
        }
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        std::string value;
        const std::string name = text.substr(open + 1, close - open - 1);
        out += text.substr(at, open - at);
        // A value is copied without being scanned again, so a % inside it expands nothing. In
        // "100% %TEMP%" the first name tried is a single blank; it is unknown, so the scan resumes
        // just after the first % and still finds TEMP.
        if (!name.empty() && lookup(name, value)) {
            out += value;
            at = close + 1;
        } else {
            // Not a variable: the first % stays, the second may open one.
            out += '%';
            at = open + 1;
        }
    }
    out += text.substr(at);
    return out;
}

InterpretedCommand interpret_command_line(
    const std::string& line, const std::function<bool(const std::string&, std::string&)>& lookup) {
    InterpretedCommand command;
    size_t rest = 0;
    const std::string program = firstWord(line, rest);
    std::string text = line.substr(rest);
    if (isInterpreter(program)) {
        command.viaInterpreter = true;
        size_t at = 0;
        while (at < text.size() && isBlank(text[at]))
            ++at;
        // A bare "cmd" leaves nothing to compare and fails here too. Error returns leave the
        // program empty, though redirections read before the error may remain.
        if (foldNarrow(text.substr(at, 2)) != "/c") {
            command.error = "only \"cmd /c\" is simulated";
            return command;
        }
        // Outer quotes are stripped before expansion, so quotes inside a value are not taken for
        // them. Operators inside a value are seen by the scan below.
        text = expand_variables(strip_outer_quotes(text.substr(at + 2)), lookup);
        // "cmd /c cmd /c ...": the inner interpreter reads the line as its own.
        size_t innerRest = 0;
        if (isInterpreter(firstWord(text, innerRest))) {
            // The outer call returns before its own scan, so a redirection is recorded once, by
            // the inner reading. Variables are expanded again there.
            return interpret_command_line(text, lookup);
        }

        std::string kept;
        bool quoted = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                quoted = !quoted;
                kept += c;
                continue;
            }
            if (quoted || !isOperator(c)) {
                // Outside quotes a caret is dropped and the next character taken as text, so b^&c
                // becomes b&c. A caret at the very end stays.
                if (c == '^' && !quoted && i + 1 < text.size()) {
                    kept += text[++i];
                } else {
                    kept += c;
                }
                continue;
            }
            if (c != '>') {
                command.error = std::string("the operator ") + c + " is not simulated";
                return command;
            }
            Redirection redirection{1, "", false, -1};
            // "5>": a digit that stands alone before the operator names the
            // handle, whatever the digit, so "sleep 5>f" sleeps without an
            // argument and sends handle 5 to f.
            if (!kept.empty() && std::isdigit(static_cast<unsigned char>(kept.back())) &&
                (kept.size() == 1 || isBlank(kept[kept.size() - 2]))) {
                redirection.stream = kept.back() - '0';
                kept.pop_back();
            }
            if (i + 1 < text.size() && text[i + 1] == '>') {
                redirection.append = true;
                ++i;
            }
            if (i + 2 < text.size() && text[i + 1] == '&' &&
                std::isdigit(static_cast<unsigned char>(text[i + 2]))) {
                redirection.duplicateOf = text[i + 2] - '0';
                // This stops on the digit; the loop's own increment steps past it.
                i += 2;
                command.redirections.push_back(redirection);
                continue;
            }
            size_t at = i + 1;
            while (at < text.size() && isBlank(text[at]))
                ++at;
            std::string target;
            if (at < text.size() && text[at] == '"') {
                const size_t end = text.find('"', at + 1);
                target = text.substr(at + 1,
                                     end == std::string::npos ? std::string::npos : end - at - 1);
                at = end == std::string::npos ? text.size() : end + 1;
            } else {
                // An operator ends an unquoted target, so ">a>b" is two redirections.
                while (at < text.size() && !isBlank(text[at]) && !isOperator(text[at])) {
                    target += text[at++];
                }
            }
            // Reached by ">" at the end of the line, by ">&" without a digit and by an empty
            // quoted name.
            if (target.empty()) {
                command.error = "a redirection without a target";
                return command;
            }
            redirection.target = target;
            command.redirections.push_back(redirection);
            // One less than the next unread character, because the loop increments before it reads
            // again.
            i = at - 1;
        }
        text = kept;
    } else {
        // Without the interpreter, % and > are ordinary characters and reach the program as
        // written.
        text = line;
    }
    size_t after = 0;
    command.program = firstWord(text, after);
    while (after < text.size() && isBlank(text[after]))
        ++after;
    command.argumentText = text.substr(after);
    // Removing a redirection can leave blanks at the end: "x >NUL" is kept as "x " and trimmed to
    // "x".
    while (!command.argumentText.empty() && isBlank(command.argumentText.back())) {
        command.argumentText.pop_back();
    }
    // The whole text is split, not argumentText, because the first word follows different rules
    // from the others.
    const std::vector<std::string> words = split_command_line(text);
    if (!words.empty()) {
        command.arguments.assign(words.begin() + 1, words.end());
    }
    return command;
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
