#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace zelvor {
namespace pln {

// The stored outcome of one job. Kept on disk as an XML file.
class PellrinJobResult {
public:
    typedef boost::shared_ptr<PellrinJobResult> Ptr;

    PellrinJobResult(int32_t exitCode, std::string stdOut, std::string stdErr, long timestamp,
                     long expiration);

    // Throws zelvor::common::Exception "Invalid job result in: <path>" on any
    // failure; never returns a partial result.
    static Ptr fromFile(std::string path);
    // Replaces the file at the path as a whole: readers see the old file or
    // the new one, never a part.
    void toFile(std::string path) const;
    // The same with the standard output the writer puts on its stream in
    // place of stdOut: a large listing goes into the file's text as it is
    // written, without a copy of its own. `expectedBytes` is about how many
    // the writer writes.
    void toFile(std::string path, const std::function<void(std::ostream&)>& writeStdOut,
                std::size_t expectedBytes) const;

    int32_t exitCode;
    std::string stdOut;
    std::string stdErr;
    long timestamp;   // seconds since the epoch: when the job started
    long expiration;  // seconds since the epoch: after this the result is expired
    // The digest of the question its job answered (see PellrinJob).
    std::string workDigest;
};

}  // namespace pln
}  // namespace zelvor
