#include "FakeTool.hpp"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ShellQuote.hpp"
#include "TempDir.hpp"

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

namespace {

fs::path runLog(const fs::path& tool) {
    return tool.string() + ".runs";
}

}  // namespace

FakeTool::FakeTool(fs::path path) : _path(std::move(path)) {
    fs::create_directories(_path.parent_path());
}

const FakeTool& FakeTool::prints(const std::string& output, int status) const {
    const fs::path out = _path.string() + ".out";
    writeFile(out, output);
    return runsScript("cat " + common::shell_quote(out.string()) + "\nexit " +
                      std::to_string(status) + "\n");
}

const FakeTool& FakeTool::runsScript(const std::string& bashBody) const {
    // Each run as its argument count and arguments, each ended by a NUL: no
    // argument can hold one, so any text comes back unchanged.
    writeFile(_path, "#!/bin/bash\nprintf '%s\\0' \"$#\" \"$@\" >> " +
                         common::shell_quote(runLog(_path).string()) + "\n" + bashBody);
    fs::permissions(_path, fs::owner_all);
    fs::remove(runLog(_path));  // the runs of this script alone
    return *this;
}

std::vector<std::vector<std::string>> FakeTool::runs() const {
    std::ifstream in(runLog(_path).string(), std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) {
        words.push_back(word);
    }
    std::vector<std::vector<std::string>> result;
    for (size_t at = 0; at < words.size();) {
        const size_t count = std::stoul(words[at++]);
        if (count > words.size() - at) {
            throw std::runtime_error("cut short: " + runLog(_path).string());
        }
        result.emplace_back(words.begin() + at, words.begin() + at + count);
        at += count;
    }
    return result;
}

}  // namespace testing
}  // namespace zelvor
