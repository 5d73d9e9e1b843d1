/*
 * Carries a simulated host between programs as JSON. A description goes out through
 * save_description and comes back through load_description; a report goes out through write_report
 * and comes back through read_report, which relies on the same key names. In a started program,
 * start_from_environment does the loading and registers writeReportAtExit, which runs when the
 * program ends. Both kinds of file are written by writeJson.
 */
#include "HostDescription.hpp"

#include <errno.h>
#include <unistd.h>

// The JSON reader includes the old bind header, which warns without this.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ProcessState.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace platform {
namespace sim {

const char* const kDescriptionVariable = "ZELVOR_SIMULATED_HOST";
const char* const kReportsVariable = "ZELVOR_SIMULATED_HOST_REPORTS";

namespace {

// Throws if the text cannot be written or the rename fails. The temporary file lies beside its
// target, so the rename stays within one file system, and the process id keeps two writers of the
// same path apart.
void writeJson(const pt::ptree& tree, const std::string& path) {
    // Renamed into place, so a program starting meanwhile reads it whole.
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        pt::write_json(out, tree);
        // Buffered text may fail only when it reaches the disk, so it is flushed and checked
        // before the rename can replace a good file. The enclosing block then closes the stream.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

// An exit handler takes no arguments, so the directory is read from the environment again. An
// exception leaving it would terminate the program, hence the catch and the message.
void writeReportAtExit() {
    const char* directory = std::getenv(kReportsVariable);
    if (directory == nullptr || *directory == '\0') {
        return;
    }
    try {
        // Has to come before write_report, which copies the list of open resources as it stands at
        // that moment.
        reset_process_state();
        write_report(host(), directory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulated host: cannot write the report: %s\n", e.what());
    }
}

}  // namespace

void save_description(Host& host, const std::string& path) {
    pt::ptree description;
    host.save(description);
    writeJson(description, path);
}

// A missing or malformed file throws in read_json, before the host is touched.
void load_description(Host& host, const std::string& path) {
    pt::ptree description;
    pt::read_json(path, description);
    host.load(description);
}

void write_report(const Host& host, const std::string& directory) {
    pt::ptree report;
    report.put("program", program_invocation_short_name);
    report.put("pid", ::getpid());
    pt::ptree open;
    for (const std::string& entry : host.resources.openList()) {
        open.push_back(std::make_pair("", pt::ptree(entry)));
    }
    // An empty list is written as an empty string, not as []. It reads back as a node without
    // children, so the loops in read_report simply run zero times.
    report.add_child("open", open);
    pt::ptree calls;
    for (const Call& call : host.log.calls()) {
        pt::ptree entry;
        entry.put("name", call.name);
        pt::ptree args;
        for (const std::string& arg : call.args) {
            args.push_back(std::make_pair("", pt::ptree(arg)));
        }
        entry.add_child("args", args);
        calls.push_back(std::make_pair("", entry));
    }
    report.add_child("calls", calls);
    pt::ptree loads;
    for (const Modules::Load& load : host.modules.loads()) {
        pt::ptree entry;
        entry.put("call", load.call);
        entry.put("name", load.name);
        entry.put("namedBy", named_by_text(load.namedBy));
        entry.put("asDataFile", load.asDataFile);
        entry.put("path", load.path);
        loads.push_back(std::make_pair("", entry));
    }
    report.add_child("loads", loads);
    // Program name and process id keep programs that share the directory apart, for example
    // Drosk.4711.json.
    writeJson(report, directory + "/" + program_invocation_short_name + "." +
                          std::to_string(::getpid()) + ".json");
}

// Reads without defaults, so a missing key or a value of the wrong type throws instead of yielding
// a half-filled report.
HostReport read_report(const std::string& path) {
    pt::ptree tree;
    pt::read_json(path, tree);
    HostReport report;
    report.program = tree.get<std::string>("program");
    report.pid = tree.get<int>("pid");
    for (const auto& entry : tree.get_child("open")) {
        report.open.push_back(entry.second.data());
    }
    for (const auto& entry : tree.get_child("calls")) {
        Call call;
        call.name = entry.second.get<std::string>("name");
        for (const auto& arg : entry.second.get_child("args")) {
            call.args.push_back(arg.second.data());
        }
        report.calls.push_back(call);
    }
    for (const auto& entry : tree.get_child("loads")) {
        report.loads.push_back(Modules::Load{
            entry.second.get<std::string>("call"), entry.second.get<std::string>("name"),
            named_by(entry.second.get<std::string>("namedBy")),
            entry.second.get<bool>("asDataFile"), entry.second.get<std::string>("path")});
    }
    return report;
}

std::vector<HostReport> read_reports(const std::string& directory) {
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
        // Also passes over reports still being written: Drosk.4711.json.tmp.4711 has the extension
        // .4711.
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path().string());
        }
    }
    // The directory is listed in no fixed order. The sort compares text, so x.10.json comes before
    // x.9.json, and the order says nothing about which program ran first.
    std::sort(files.begin(), files.end());
    std::vector<HostReport> reports;
    for (const std::string& file : files) {
        reports.push_back(read_report(file));
    }
    return reports;
}

void start_from_environment(Host& simulated) {
    const char* description = std::getenv(kDescriptionVariable);
    // A variable set to nothing counts as not set, here and for the reports below.
    if (description != nullptr && *description != '\0') {
        try {
            load_description(simulated, description);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simulated host: cannot load the description %s: %s\n",
                         description, e.what());
            // Ends at once, without exit handlers or static destructors, so no report is written
            // for a host that was never loaded.
            std::_Exit(125);
        }
    }
    const char* reports = std::getenv(kReportsVariable);
    if (reports != nullptr && *reports != '\0') {
        // The handler runs on a return from main or a call to exit; a program ended by a signal or
        // by _exit leaves no report.
        std::atexit(writeReportAtExit);
    }
}

}  // namespace sim
}  // namespace platform
}  // namespace zelvor
