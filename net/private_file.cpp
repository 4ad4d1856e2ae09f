/*
 * Builds the FileError text that both platforms' private-file code throws: a read or write verb,
 * then the path, then either the caller's detail or fixed words for the problem.
 */
#include "net/private_file_parts.h"

namespace quorvan_net {

namespace {

const char* problemText(FileProblem problem) {
    switch (problem) {
        case FileProblem::kMissing: return "no such file";
        case FileProblem::kLink: return "it is a symbolic link, which is not followed";
        case FileProblem::kNotRegular: return "not a regular file";
        case FileProblem::kOtherOwner: return "owned by another user";
        case FileProblem::kOpenToOthers: return "other users may read or write it (make it owner-only: chmod 600)";
        case FileProblem::kTooLarge: return "too large";
        // kSystem has no words of its own and is normally given a system detail; without one it
        // reads "failed".
        case FileProblem::kSystem: break;
    }
    return "failed";
}

}  // namespace

FileError fileError(FileAction action, const std::string& path, FileProblem problem, const std::string& detail) {
    const char* verb = action == FileAction::kRead ? "cannot read " : "cannot write ";
    // A non-empty detail replaces the problem's words, as in "cannot write /x: Permission denied",
    // while the problem stays kSystem.
    return FileError(verb + path + ": " + (detail.empty() ? problemText(problem) : detail), problem);
}

}  // namespace quorvan_net
