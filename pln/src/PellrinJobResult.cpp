/*
 * Loads and saves job results, with two ways of reading. fromFile first tries fromWrittenLayout,
 * which picks the fields straight out of the text, and falls back to the property tree reader when
 * that returns null. Only the tree reader reports errors, so the quick path must give up on
 * whatever it is unsure of rather than guess. Field names and encodings have to match in both
 * readers and in toFile.
 */
#include "PellrinJobResult.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <ostream>
#include <utility>

#include "Conversions.hpp"
#include "Encodings.hpp"
#include "Logging.hpp"
#include "QueueXml.hpp"
#include "WholeFile.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace pln {

PellrinJobResult::PellrinJobResult(int32_t exitCode, std::string stdOut, std::string stdErr,
                                   long timestamp, long expiration)
    : exitCode(exitCode),
      stdOut(std::move(stdOut)),
      stdErr(std::move(stdErr)),
      timestamp(timestamp),
      expiration(expiration) {}

namespace {

// A result in the layout this program writes, read without a tree; null
// when the file has another layout or anything in it does not read, which
// the tree reader then handles (and reports) as before.
PellrinJobResult::Ptr fromWrittenLayout(const std::string& path) {
    std::string text;
    if (common::read_whole_file(path, text) != common::WholeFileRead::Done) {
        return PellrinJobResult::Ptr();
    }
    // Each field is a name with an offset and a length into text, so text must stay unchanged
    // while the fields are in use.
    const WrittenFields fields = read_written_layout(text, "result");
    // The tree reader takes the first of several fields of one name: a file
    // with such is left to it.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Starting at i + 1 compares each pair once; with the handful of fields a result has, this
        // needs no set.
        for (std::size_t j = i + 1; j < fields.size(); ++j) {
            if (fields[i].first == fields[j].first) {
                return PellrinJobResult::Ptr();
            }
        }
    }
    const auto field = [&fields](const char* name) -> const WrittenFields::value_type* {
        for (const auto& candidate : fields) {
            if (candidate.first == name) {
                return &candidate;
            }
        }
        return nullptr;
    };
    // Does not check for null, so it may be called only for fields known to be present.
    const auto textOf = [&text](const WrittenFields::value_type* found) {
        return text.substr(found->second.first, found->second.second);
    };
    const auto* exitCode = field("exit_code");
    const auto* stdOut = field("stdout");
    const auto* stdErr = field("stderr");
    const auto* timestamp = field("timestamp");
    const auto* expiration = field("expiration");
    const auto* workDigest = field("work_digest");
    // The digest is not required here, because toFile leaves it out when empty.
    if (!exitCode || !stdOut || !stdErr || !timestamp || !expiration) {
        return PellrinJobResult::Ptr();
    }
    const auto plainNumber = [](const std::string& number) {
        // The index where digits must begin: 1 after a minus sign, otherwise 0. "-12" passes,
        // while an empty string, "-", "+5" and " 7" do not and go to the tree reader.
        const std::size_t digits = number.compare(0, 1, "-") == 0 ? 1 : 0;
        return number.size() > digits &&
               number.find_first_not_of("0123456789", digits) == std::string::npos;
    };
    if (!plainNumber(textOf(exitCode)) || !plainNumber(textOf(timestamp)) ||
        !plainNumber(textOf(expiration))) {
        return PellrinJobResult::Ptr();
    }
    // A number that does not convert or text that does not decode ends in null, not in an error,
    // so the tree reader has the last word.
    try {
        PellrinJobResult::Ptr result = boost::make_shared<PellrinJobResult>(
            common::string_to_int(textOf(exitCode)),
            common::base64_decode(text.data() + stdOut->second.first, stdOut->second.second),
            common::base64_decode(text.data() + stdErr->second.first, stdErr->second.second),
            common::string_to_int(textOf(timestamp)), common::string_to_int(textOf(expiration)));
        result->workDigest = workDigest ? textOf(workDigest) : std::string();
        return result;
    } catch (const std::exception&) {
        return PellrinJobResult::Ptr();
    }
}

}  // namespace

PellrinJobResult::Ptr PellrinJobResult::fromFile(std::string path) {
    // A null pointer means "not read this way", not "invalid"; the file is then read again from
    // the start.
    if (const Ptr written = fromWrittenLayout(path)) {
        return written;
    }
    Ptr result;
    read_queue_file(
        path, "result file", "Invalid job result in: ", [&result](const pt::ptree& tree) {
            result = boost::make_shared<PellrinJobResult>(
                signed_field(tree, "result.exit_code"), base64_field(tree, "result.stdout"),
                base64_field(tree, "result.stderr"), signed_field(tree, "result.timestamp"),
                signed_field(tree, "result.expiration"));
            result->workDigest = tree.get<std::string>("result.work_digest", "");
        });
    return result;
}

void PellrinJobResult::toFile(std::string path) const {
    // Passes the stored output through the streaming form below, so both forms write the same
    // layout.
    toFile(
        std::move(path), [this](std::ostream& out) { out.write(stdOut.data(), stdOut.size()); },
        stdOut.size());
}

// Standard output comes from the callback, so a caller need not hold it in stdOut, which this form
// does not read. expectedBytes serves only for the size estimate.
void PellrinJobResult::toFile(std::string path,
                              const std::function<void(std::ostream&)>& writeStdOut,
                              std::size_t expectedBytes) const {
    LOG_INFO("Saving job result to: " << path);
    // Multiplying before dividing matters in whole numbers: 3000 bytes give 4000, whereas 4 / 3
    // taken first would be 1.
    QueueFileText text("result", (expectedBytes + stdErr.size()) * 4 / 3);
    text.add("exit_code", exitCode)
        .addBase64("stdout", writeStdOut)
        .addBase64("stderr", stdErr)
        // The file carries 32-bit times on every platform.
        .add("timestamp", static_cast<int32_t>(timestamp))
        .add("expiration", static_cast<int32_t>(expiration));
    if (!workDigest.empty()) {
        text.add("work_digest", workDigest);
    }
    text.write(path);
}

}  // namespace pln
}  // namespace zelvor
