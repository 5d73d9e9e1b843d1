#pragma once
// Questions answered in the process by a document type's handler, as
// Sarvik's command hands them over, with temporary files in a directory of
// the test's own while the object lives.

#include <string>

#include "QuestionEncoder.hpp"
#include "TempDir.hpp"
#include "TempFile.hpp"
#include "program/DocumentTypeHandlerManager.hpp"

namespace zelvor {
namespace testing {

class HandlerAnswers {
public:
    HandlerAnswers() { common::TempFile::setDefaultDirectory(_dir.str()); }
    ~HandlerAnswers() { common::TempFile::setDefaultDirectory("."); }
    HandlerAnswers(const HandlerAnswers&) = delete;
    HandlerAnswers& operator=(const HandlerAnswers&) = delete;

    // The result lines of a foreground evaluation, each with its line feed.
    std::string answer(const std::string& documentType, const QuestionSpec& question) const {
        indiscan::sensor::DocumentTypeHandlerManager handlers;
        handlers.discoverForLocal();
        const auto lines = handlers.lookup(documentType)
                               ->evaluate(false, 0, question.workFeatures(), question.workInput());
        std::string text;
        for (const std::string& line : *lines) {
            text += line + "\n";
        }
        return text;
    }

private:
    TempDir _dir;
};

}  // namespace testing
}  // namespace zelvor
