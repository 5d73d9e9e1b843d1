/*
 * Compares string terms with a file's name, extension and directory. The name and extension terms
 * build two spellings of the value and pass both to holdsForForms, which calls back into the base
 * string comparison for each. The directory term compares one trimmed spelling.
 */
#include "items/file/FileIndicatorItems.hpp"

#include <boost/assert.hpp>

#include "items/file/FileItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// A term's comparison applied to two forms of one value under its condition.
template <class Compare>
bool holdsForForms(char condition, const std::string& bare, const std::string& joined,
                   Compare compare) {
    switch (condition) {
        case CONDITION_IS:
        case CONDITION_CONTAINS:
            return compare(bare) || compare(joined);
        // The comparison is already negated here, so one differing form proves nothing: for "is
        // not cmd.exe", bare "cmd" passes but joined "cmd.exe" fails, and the term must fail.
        case CONDITION_IS_NOT:
        case CONDITION_DOES_NOT_CONTAIN:
            return compare(bare) && compare(joined);
        default:
            BOOST_ASSERT_MSG(false, "unreachable");
            return false;
    }
}

}  // namespace

// The extension comes without its dot, which evaluateAgainst adds; ".exe" would give "cmd..exe".
FileNameIndicatorItem::FileNameIndicatorItem(const OpenIocField::Ptr& field,
                                             const std::string& extension)
    : StringIndicatorItem(field), _extension(extension) {}

bool FileNameIndicatorItem::evaluateAgainst(const std::string& name) {
    value();  // a condition strings do not take is refused here, before the switch
    return holdsForForms(
        _field->condition(), name, name + "." + _extension,
        [this](const std::string& form) { return StringIndicatorItem::evaluateAgainst(form); });
}

FileExtensionIndicatorItem::FileExtensionIndicatorItem(const OpenIocField::Ptr& field)
    : StringIndicatorItem(field) {}

bool FileExtensionIndicatorItem::evaluateAgainst(const std::string& extension) {
    value();
    return holdsForForms(
        _field->condition(), extension, "." + extension,
        [this](const std::string& form) { return StringIndicatorItem::evaluateAgainst(form); });
}

FilePathIndicatorItem::FilePathIndicatorItem(const OpenIocField::Ptr& field)
    : StringIndicatorItem(field) {}

// Inner separators stay: "/usr/bin/" is compared as "usr/bin", and separators alone as an empty
// string.
bool FilePathIndicatorItem::evaluateAgainst(const std::string& path) {
    return StringIndicatorItem::evaluateAgainst(trimPathSlashes(path));
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
