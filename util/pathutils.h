#pragma once

#include <string>
#include <vector>

// Text, path and folder helpers on narrow texts in the ANSI code page.
//
// A path is handled as the list of its parts, split at the path separator. An
// absolute path starts with an empty part (it began with the separator); a
// single empty part is the root. Utility functions report failure by an empty
// text, an empty list or false and throw nothing of their own. Names are
// compared byte for byte.

using PathParts = std::vector<std::string>;

// --- texts -----------------------------------------------------------------

//! Splits `text` at every character of `separators`. An empty text gives no
//! parts; adjacent separators and separators at either end give empty parts.
std::vector<std::string> SplitString(const std::string& text, const std::string& separators);

//! (text before the first separator, everything after it); without a
//! separator (text, ""). With `trim` both are passed through TrimString.
std::vector<std::string> SplitPair(const std::string& text, const std::string& separators,
                                   bool trim);

//! (everything before the last separator, text after it); without a
//! separator ("", text).
std::vector<std::string> SplitPairLast(const std::string& text, const std::string& separators,
                                       bool trim);

//! `text` without leading and trailing blanks, tabs, form feeds, vertical
//! tabs, line feeds and carriage returns.
std::string TrimString(const std::string& text);

//! The parts with `separator` between them. No parts give an empty text; one
//! empty part gives the separator alone (the root).
std::string JoinPath(const PathParts& parts, char separator);

// --- paths -----------------------------------------------------------------

//! The path separator of the platform.
char PathSeparator();

//! Whether the parts form an absolute path.
bool IsAbsolutePath(const PathParts& parts);

//! The full path of the running program file; empty when it cannot be read.
std::string GetModulePath();

//! The current folder of the process; empty when it cannot be read.
std::string GetCurrentDir();

//! Normalises `parts` into `result`: empty parts other than the first and "."
//! are dropped, ".." removes the part before it. False when ".." has nothing
//! left to remove.
bool NormalizePath(const PathParts& parts, PathParts& result);

//! The path made absolute against the current folder and normalised; empty
//! when it cannot be normalised.
std::string MakeAbsolutePath(const PathParts& parts);

//! Every part but the last; empty for a path of one part or none.
std::string ExtractDir(const std::string& path);

//! The last part; empty for an empty path.
std::string ExtractFileName(const std::string& path);

//! The last '.'-piece of the file name when it has at least two, else empty.
std::string ExtractFileExt(const std::string& path);

//! The file name without its last '.'-piece; a name without '.' is its own
//! title.
std::string ExtractFileTitle(const std::string& path);

//! The path with the file name's last '.'-piece replaced by `extension`
//! (added when the name has no '.'). Empty for an empty path or a path that
//! ends with the separator.
std::string ChangeFileExt(const std::string& path, const std::string& extension);

//! Names of the plain (non-folder) entries of the folder, in the order the
//! file system lists them; empty when the folder cannot be read.
std::vector<std::string> ListFiles(const PathParts& folder);
std::vector<std::string> ListFiles(const std::string& folder);

//! Names of the sub-folders of the folder, never "." or "..".
std::vector<std::string> ListDirs(const PathParts& folder);
std::vector<std::string> ListDirs(const std::string& folder);

//! Whether the last part names a plain file listed in the folder of the other
//! parts (case matters). False for an empty path.
bool FileExists(const std::string& path);
bool FileExists(const PathParts& path);

//! Creates one folder; false when it cannot be made.
bool CreateDir(const std::string& path);

//! Makes sure the folder exists, creating every missing folder on the way.
//! False when a folder cannot be made or the path cannot be made absolute.
bool ForceDirectories(const std::string& path);
bool ForceDirectories(const PathParts& path);

//! Whether every folder of the path exists.
bool FolderPathExists(const std::string& path);
bool FolderPathExists(const PathParts& path);

//! A search of the entries of one folder whose names match a wildcard pattern
//! ("folder/*.txt"; "*.*" matches every name, as "*" does). The handle stands
//! on the first match after construction and moves on with Next().
class FindFileHandle
{
public:
    explicit FindFileHandle(const std::string& pattern);
    ~FindFileHandle();

    FindFileHandle(const FindFileHandle&) = delete;
    FindFileHandle& operator=(const FindFileHandle&) = delete;

    //! Whether the handle stands on an entry.
    bool IsValid() const { return m_valid; }
    //! Moves to the next matching entry; false (and invalid) at the end.
    bool Next();

    //! The current entry's name and whether it is a folder.
    const std::string& Name() const { return m_name; }
    bool IsDirectory() const { return m_directory; }

private:
    void* m_dir = nullptr; // the platform's directory stream
    std::string m_folder;
    std::string m_namePattern;
    std::string m_name;
    bool m_directory = false;
    bool m_valid = false;
};
