/*
 * Splits, normalises and joins paths as lists of parts at the platform separator, and answers
 * folder questions through FindFileHandle. Listing, file existence and the folder walks first make
 * the path absolute against the current folder, so a relative path resolves the same way in each.
 * Existence is tested by listing the parent folder and comparing names byte for byte, not by
 * querying the entry itself. ForceDirectories and FolderPathExists share one walk from the root
 * and differ only in whether a missing folder is created.
 */
#include "util/pathutils.h"

#include <algorithm>

namespace {

const char whiteSpace[] = " \t\f\v\n\r";

PathParts splitPath(const std::string& path)
{
    // Splitting "/a/b" gives "", "a", "b"; the leading empty part marks the path absolute.
    return SplitString(path, std::string(1, PathSeparator()));
}

std::string joinPath(const PathParts& parts)
{
    return JoinPath(parts, PathSeparator());
}

std::vector<std::string> makePair(const std::string& first, const std::string& second, bool trim)
{
    if (trim)
        return {TrimString(first), TrimString(second)};
    return {first, second};
}

// '.'-pieces of a file name joined again; unlike a path, a lone empty piece
// stays empty.
std::string joinPieces(const std::vector<std::string>& pieces)
{
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            result += '.';
        result += pieces[i];
    }
    return result;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> listEntries(const PathParts& folder, bool directories)
{
    std::vector<std::string> names;
    const std::string absolute = MakeAbsolutePath(folder);
    // A path that does not normalise names no folder; searching the root in
    // its place would list the wrong one.
    if (absolute.empty())
        return names;
    // A separator is added only when the path lacks a trailing one, as the root "/" has; "*.*"
    // matches every name.
    const std::string pattern =
        absolute.back() == PathSeparator() ? absolute + "*.*" : absolute + PathSeparator() + "*.*";
    for (FindFileHandle find(pattern); find.IsValid(); find.Next()) {
        if (find.IsDirectory() != directories)
            continue;
        // Only folder listings need to skip the dot entries; as folders they never appear among
        // files.
        if (directories && (find.Name() == "." || find.Name() == ".."))
            continue;
        names.push_back(find.Name());
    }
    return names;
}

// Walks the folders of an absolute path from the root; a missing folder is
// created when `create` is set, else it ends the walk with false.
bool walkFolders(const PathParts& path, bool create)
{
    const std::string absolute = MakeAbsolutePath(path);
    if (absolute.empty())
        return false;
    // The empty first part makes i = 0 list the root: for "/a/b" the walk looks for "a" in "/",
    // then for "b" in "/a".
    const PathParts parts = splitPath(absolute);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const PathParts folder(parts.begin(), parts.begin() + i + 1);
        // The parent folder is listed for sub-folders only, so a plain file with the wanted name
        // counts as missing.
        if (contains(ListDirs(folder), parts[i + 1]))
            continue;
        if (!create)
            return false;
        // Creates the folder just looked for, e.g. "/a" at i = 0; the next step lists it like any
        // existing folder.
        if (!CreateDir(joinPath(PathParts(parts.begin(), parts.begin() + i + 2))))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> SplitString(const std::string& text, const std::string& separators)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (;;) {
        // find_first_of treats the separators as a set of single characters, not as one substring.
        const std::size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        // A trailing separator leaves start at the text's size, so the next pass adds a final
        // empty part: "a/" gives "a" and "".
        start = end + 1;
    }
}

std::vector<std::string> SplitPair(const std::string& text, const std::string& separators,
                                   bool trim)
{
    const std::size_t at = text.find_first_of(separators);
    if (at == std::string::npos)
        return makePair(text, std::string(), trim);
    return makePair(text.substr(0, at), text.substr(at + 1), trim);
}

std::vector<std::string> SplitPairLast(const std::string& text, const std::string& separators,
                                       bool trim)
{
    const std::size_t at = text.find_last_of(separators);
    // Without a separator the whole text is the second item, the reverse of SplitPair.
    if (at == std::string::npos)
        return makePair(std::string(), text, trim);
    return makePair(text.substr(0, at), text.substr(at + 1), trim);
}

std::string TrimString(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(whiteSpace);
    return text.substr(first, last - first + 1);
}

std::string JoinPath(const PathParts& parts, char separator)
{
    // A lone empty part is the root; the loop below would join it to an empty text.
    if (parts.size() == 1 && parts.front().empty())
        return std::string(1, separator);
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

bool NormalizePath(const PathParts& parts, PathParts& result)
{
    result.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Only a leading empty part is kept, marking the path absolute; doubled and trailing
        // separators vanish.
        if (part.empty()) {
            if (i == 0)
                result.push_back(part);
        } else if (part == ".") {
            continue;
        } else if (part == "..") {
            // An absolute path's first ".." removes the root part itself: "", ".." normalises to
            // no parts, which join to an empty text.
            if (result.empty())
                return false;
            result.pop_back();
        } else {
            result.push_back(part);
        }
    }
    return true;
}

std::string MakeAbsolutePath(const PathParts& parts)
{
    PathParts full;
    // For "x/../y" with current folder "/h", the full parts are "", "h", "x", "..", "y",
    // normalising to "/h/y".
    if (!IsAbsolutePath(parts))
        full = splitPath(GetCurrentDir());
    full.insert(full.end(), parts.begin(), parts.end());
    PathParts normalized;
    if (!NormalizePath(full, normalized))
        return std::string();
    return joinPath(normalized);
}

std::string ExtractDir(const std::string& path)
{
    PathParts parts = splitPath(path);
    // A bare name has one part and gives empty text; "/a" splits into "" and "a" and gives the
    // root.
    if (parts.size() < 2)
        return std::string();
    parts.pop_back();
    return joinPath(parts);
}

std::string ExtractFileName(const std::string& path)
{
    const PathParts parts = splitPath(path);
    return parts.empty() ? std::string() : parts.back();
}

std::string ExtractFileExt(const std::string& path)
{
    // A name like ".profile" splits into "" and "profile", so its extension is "profile".
    const std::vector<std::string> pieces = SplitString(ExtractFileName(path), ".");
    return pieces.size() >= 2 ? pieces.back() : std::string();
}

std::string ExtractFileTitle(const std::string& path)
{
    std::vector<std::string> pieces = SplitString(ExtractFileName(path), ".");
    // "archive.tar.gz" gives the pieces archive, tar, gz and the title "archive.tar".
    if (pieces.size() >= 2)
        pieces.pop_back();
    return joinPieces(pieces);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension)
{
    PathParts parts = splitPath(path);
    if (parts.empty() || parts.back().empty())
        return std::string();
    std::vector<std::string> pieces = SplitString(parts.back(), ".");
    // A name without a dot gains the extension as a new piece: "notes" with "txt" becomes
    // "notes.txt", "a.b" becomes "a.txt".
    if (pieces.size() > 1)
        pieces.back() = extension;
    else
        pieces.push_back(extension);
    parts.back() = joinPieces(pieces);
    return joinPath(parts);
}

std::vector<std::string> ListFiles(const PathParts& folder)
{
    return listEntries(folder, false);
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    return ListFiles(splitPath(folder));
}

std::vector<std::string> ListDirs(const PathParts& folder)
{
    return listEntries(folder, true);
}

std::vector<std::string> ListDirs(const std::string& folder)
{
    return ListDirs(splitPath(folder));
}

bool FileExists(const std::string& path)
{
    return FileExists(splitPath(path));
}

bool FileExists(const PathParts& path)
{
    if (path.empty())
        return false;
    // The last part is looked up in a listing of its parent; a one-part path has no parent parts,
    // so the current folder is listed.
    const PathParts folder(path.begin(), path.end() - 1);
    return contains(ListFiles(folder), path.back());
}

bool ForceDirectories(const std::string& path)
{
    return ForceDirectories(splitPath(path));
}

bool ForceDirectories(const PathParts& path)
{
    return walkFolders(path, true);
}

bool FolderPathExists(const std::string& path)
{
    return FolderPathExists(splitPath(path));
}

bool FolderPathExists(const PathParts& path)
{
    return walkFolders(path, false);
}
