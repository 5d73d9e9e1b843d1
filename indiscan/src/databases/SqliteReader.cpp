#include "databases/SqliteReader.hpp"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <boost/assert.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <string>
#include <thread>

#include <indiscan/IndicatorItem.hpp>

#include "Logging.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

namespace {

// The page cache of a reader's session: enough for a B-tree's path and the
// page being read.
const int kPageCacheKiB = 64;

// "file:" URI of a path: everything but unreserved characters and "/" is
// percent-encoded, so no character of the path reads as a URI parameter.
std::string fileUri(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

}  // namespace

boost::shared_ptr<Poco::Data::Session> openReadOnlySession(const boost::filesystem::path& path) {
    requireDatabaseFile(path);
    Poco::Data::SQLite::Connector::registerConnector();
    // mode=ro: the file is opened read-only and never created, whatever
    // happens to it between the check above and here.
    boost::shared_ptr<Poco::Data::Session> session;
    try {
        session = boost::make_shared<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY,
                                                          fileUri(path.string()) + "?mode=ro", 60);
    } catch (const Poco::Exception& e) {
        throw DatabaseFault("Cannot open " + path.string() + ": " + e.displayText());
    }
    // The session turns its timeout into SQLite's busy wait, which would hold
    // every statement that meets the owner's write lock for a minute.
    sqlite3* const handle = Poco::Data::SQLite::Utility::dbHandle(*session);
    sqlite3_busy_timeout(handle, 0);
    // The look-ups read each page about once, so SQLite's default cache of
    // 2 MiB would only be fresh memory to fault in page by page. Only a
    // setting: a database that cannot be read now keeps the default, and
    // its statements meet the fault themselves.
    const std::string cacheSize = "PRAGMA cache_size=-" + std::to_string(kPageCacheKiB);
    sqlite3_exec(handle, cacheSize.c_str(), nullptr, nullptr, nullptr);
    LOG_DEBUG("Opened a new session to database: " << path.string());
    return session;
}

void runWithRetries(const std::function<void()>& body) {
    std::string lastError;
    for (int attempt = 0;; ++attempt) {
        try {
            body();
            return;
        } catch (const Poco::Data::DataException& e) {
            LOG_WARN("Caught db exception. May attempt retry: " << e.displayText());
            lastError = e.displayText();
        } catch (const std::exception& e) {
            LOG_WARN("Caught unexpected exception. May attempt retry: " << e.what());
            lastError = e.what();
        }
        if (attempt + 1 >= kDbAttempts) {
            LOG_ERROR("No more retries permitted. Setting last error message");
            throw RetriesExhausted(lastError);
        }
        std::this_thread::sleep_for(kDbRetryPause);
        LOG_INFO("Previous db attempt failed. Attempt num=" << attempt);
    }
}

std::string escapeLike(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string SqlQuery::containing(const std::string& text) {
    return "%" + escapeLike(text) + "%";
}

std::string SqlQuery::endingWith(const std::string& text) {
    return "%" + escapeLike(text);
}

Poco::Data::Statement SqlQuery::statement(Poco::Data::Session& session) const {
    Poco::Data::Statement statement(session);
    statement << _sql;
    for (const std::string& value : _values) {
        statement, Poco::Data::Keywords::bind(value);
    }
    return statement;
}

bool addTextColumnClause(SqlQuery& query, const TextColumnForm& form, char condition,
                         const std::string& needle) {
    const std::string& c = form.column;
    const std::string collate = form.collate.empty() ? "" : " " + form.collate;
    const std::string orNull = " OR " + c + " IS NULL)";
    switch (condition) {
        case CONDITION_IS:
            query.sql(" AND (" + c + " = ?" + collate + (form.orNull ? orNull : ")")).bind(needle);
            return true;
        case CONDITION_IS_NOT:
            query.sql(" AND (" + c + " != ?" + collate + orNull).bind(needle);
            return true;
        case CONDITION_CONTAINS:
            query.sql(" AND (" + c + " LIKE ? ESCAPE '\\'" + (form.orNull ? orNull : ")"))
                .bind(SqlQuery::containing(needle));
            return true;
        case CONDITION_DOES_NOT_CONTAIN:
            query.sql(" AND (" + c + " NOT LIKE ? ESCAPE '\\'" + orNull)
                .bind(SqlQuery::containing(needle));
            return true;
        default:
            return false;
    }
}

FileItem::Ptr addCandidate(FileItem::Dictionary& candidates, const std::string& key,
                           const std::string& tag) {
    FileItem::Ptr fileItem;
    const auto found = candidates.find(key);
    if (found != candidates.end()) {
        fileItem = found->second;
        if (fileItem->source.find(tag) == std::string::npos) {
            fileItem->source += "+" + tag;
        }
        LOG_TRACE("Updating existing candidate FileItem '" << key << "'");
    } else {
        fileItem = FileItem::make(key, tag, true);
        candidates.emplace(key, fileItem);
        LOG_TRACE("Adding a new FileItem '" << key << "' to candidate set");
    }
    BOOST_ASSERT_MSG(fileItem, "NULL != fileItem");
    return fileItem;
}

OpenIocField::List::Ptr fieldsOf(const OpenIocIndicator::FieldDictionary& fields, char code) {
    const auto found = fields.find(code);
    if (found == fields.end() || !found->second || found->second->empty()) {
        return OpenIocField::List::Ptr();
    }
    return found->second;
}

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
