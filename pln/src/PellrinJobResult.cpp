#include "PellrinJobResult.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <utility>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "QueueXml.hpp"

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

PellrinJobResult::Ptr PellrinJobResult::fromFile(std::string path) {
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
    LOG_INFO("Saving job result to: " << path);
    QueueFileText text("result", (stdOut.size() + stdErr.size()) * 4 / 3);
    text.add("exit_code", exitCode)
        .addBase64("stdout", stdOut)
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
