#include "PellrinJobResult.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Encodings.hpp"
#include "Logging.hpp"
#include "QueueXml.hpp"

namespace pt = boost::property_tree;

namespace zelvor {
namespace pln {

PellrinJobResult::PellrinJobResult(int32_t exitCode, const std::string& stdOut,
                                   const std::string& stdErr, long timestamp, long expiration)
    : exitCode(exitCode),
      stdOut(stdOut),
      stdErr(stdErr),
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
    pt::ptree result;
    result.put("exit_code", exitCode);
    result.put("stdout", common::base64_encode(stdOut));
    result.put("stderr", common::base64_encode(stdErr));
    // The file carries 32-bit times on every platform.
    result.put("timestamp", static_cast<int32_t>(timestamp));
    result.put("expiration", static_cast<int32_t>(expiration));
    if (!workDigest.empty()) {
        result.put("work_digest", workDigest);
    }
    pt::ptree tree;
    tree.add_child("result", result);
    write_queue_file(path, tree);
}

}  // namespace pln
}  // namespace zelvor
