/*
 * Lays out a small agent installation inside a simulated host's file tree and runs the built
 * programs in it. The constructor does the lasting setup, directories, links, template and
 * registry value, and the other methods work from the root path it stored. A sensor run writes its
 * work file into that root, saves the host's description and starts the linked program with the
 * root as its working directory. Changes to the host or to the tools directory therefore count for
 * a run only when made before it.
 */
#include "WindowsInstallation.hpp"

#include <boost/filesystem/operations.hpp>
#include <fstream>

namespace fs = boost::filesystem;

namespace zelvor {
namespace testing {

namespace {

// Used for the sandbox path and for the registry value alike, so the two name the same directory.
const char* const kDirectory = "C:\\Zelvor";
const struct {
    const char* windowsName;
    const char* built;
} kPrograms[] = {{"Sarvik.exe", "Sarvik"}, {"Pellrin.exe", "Pellrin"}, {"Kimbrel.exe", "Kimbrel"}};

}  // namespace

WindowsInstallation::WindowsInstallation(platform::sim::Host& host)
    : _root(host.files.hostPath(kDirectory, false)) {
    for (const char* directory : {"tmp", "cache", "actions", "Jobs"}) {
        fs::create_directories(tools() / directory);
    }
    // The template is expected beside the built Sarvik, so one lookup finds both.
    const fs::path built = fs::path(builtProgram("Sarvik")).parent_path();
    for (const auto& program : kPrograms) {
        // A link, so a run uses the program as built; create_symlink throws if the name is already
        // there.
        fs::create_symlink(builtProgram(program.built), tools() / program.windowsName);
    }
    fs::copy_file(built / "bootstrap_template.vbs", tools() / "bootstrap_template.vbs");
    host.registry.key(HKEY_LOCAL_MACHINE, "Software\\Zelvor\\Zelvor Client").sz("Path", kDirectory);
}

boost::filesystem::path WindowsInstallation::tools() const {
    return _root / "Tools" / "Vantro";
}

void WindowsInstallation::removeProgram(const std::string& name) const {
    fs::remove(tools() / name);
}

// For a name the constructor linked, call removeProgram first: opening a link for writing writes
// to the file it points to.
void WindowsInstallation::placeProgram(const std::string& name, const std::string& script) const {
    const fs::path program = tools() / name;
    std::ofstream(program.string()) << script;
    fs::permissions(program, fs::owner_all);
}

void WindowsInstallation::runBackgroundJobs(platform::sim::Host& host) const {
    // Outside the host's tree: the script is this machine's, not the host's.
    const fs::path cscript = _root.parent_path().parent_path() / "cscript";
    // Takes the script file as $2 and the type as $4: "/doctype:abc" becomes "abc". The texts come
    // from lines such as inputText = "...". Paths are relative, so the job has to start in the
    // installation's root; $$ gives each running job its own work file.
    std::ofstream(cscript.string())
        << "#!/bin/sh\n"
           "texts() { sed -n \"s/^$1 = \\\"\\(.*\\)\\\"$/\\1/p\" \"$2\"; }\n"
           "work=Tools/Vantro/tmp/background-work-$$.xml\n"
           "printf '<work><document_type>%s</document_type><input>%s</input>"
           "<features>%s</features></work>' \"${4#/doctype:}\" \"$(texts inputText \"$2\")\" "
           "\"$(texts featuresText \"$2\")\" >\"$work\"\n"
           "exec Tools/Vantro/Sarvik.exe sensor --background --work-file \"$work\"\n";
    fs::permissions(cscript, fs::owner_all);
    host.processes.program("cscript", cscript.string());
}

const DescribedHost& WindowsInstallation::described() {
    if (_described) {
        // Saved again, so that what the test changed on the host since the last call reaches the
        // next program.
        _described->save();
    } else {
        _described.reset(new DescribedHost());
    }
    return *_described;
}

ProgramResult WindowsInstallation::runSensor(const std::string& documentType,
                                             const std::string& input, const std::string& features,
                                             const std::vector<std::string>& extraArguments) {
    const fs::path workFile = _root / "work.xml";
    {
        // The inner block closes the stream, so the file is complete before the program starts.
        std::ofstream out(workFile.string(), std::ios::binary);
        // The texts go in unescaped: a caller passes "&amp;" for an ampersand.
        out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<work><document_type>" << documentType
            << "</document_type><input>" << input << "</input><features>" << features
            << "</features></work>\n";
    }
    ProgramOptions options;
    options.env = described().environment();
    // Makes the relative "work.xml" below resolve to the file just written.
    options.workingDirectory = _root.string();
    std::vector<std::string> argv = {(tools() / "Sarvik.exe").string(), "sensor", "--work-file",
                                     "work.xml"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    return runProgram(argv, options);
}

// The old directory is read before the change. The working directory belongs to the whole process,
// so nested objects must end in reverse order.
InDirectory::InDirectory(const boost::filesystem::path& directory) : _before(fs::current_path()) {
    fs::current_path(directory);
}

InDirectory::~InDirectory() {
    fs::current_path(_before);
}

}  // namespace testing
}  // namespace zelvor
