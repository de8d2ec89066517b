#pragma once

#include "util/cppfmt.h"

#include <string>
#include <vector>

//! A scope tracer: writes "<name> started" when made and "<name> finished"
//! when destroyed, and indents everything the thread writes in between. The
//! forms with `enable` push it onto the thread's enable stack for the scope's
//! lifetime, so it governs the scope's records and everything in between.
//! A scope that ends after its debug system was closed writes nothing.
class TDScope
{
public:
    TDScope(int level, const std::string& file, const std::string& function, int line,
            const std::string& scopeName, const std::string& channel);
    TDScope(int level, const std::string& file, const std::string& function, int line,
            const std::string& scopeName, const std::string& format, const CFmtArgs& args,
            const std::string& channel);
    TDScope(int level, bool enable, const std::string& file, const std::string& function, int line,
            const std::string& scopeName, const std::string& channel);
    TDScope(int level, bool enable, const std::string& file, const std::string& function, int line,
            const std::string& scopeName, const std::string& format, const CFmtArgs& args,
            const std::string& channel);
    ~TDScope();

    TDScope(const TDScope&) = delete;
    TDScope& operator=(const TDScope&) = delete;

    //! A record "<name>: <message>".
    void Write(const std::string& file, const std::string& function, int line,
               const std::string& format);
    void Write(const std::string& file, const std::string& function, int line,
               const std::string& format, const CFmtArgs& args);
    void Write(int level, const std::string& file, const std::string& function, int line,
               const std::string& format);
    void Write(int level, const std::string& file, const std::string& function, int line,
               const std::string& format, const CFmtArgs& args);

    //! A record "<name> <nn>: <message>".
    void WriteNumbered(const std::string& file, const std::string& function, int line, int n,
                       const std::string& format, const CFmtArgs& args);
    void WriteNumbered(int level, const std::string& file, const std::string& function, int line,
                       int n, const std::string& format, const CFmtArgs& args);

    //! A record "<name> <nn>".
    void WriteNumber(const std::string& file, const std::string& function, int line, int n);
    void WriteNumber(int level, const std::string& file, const std::string& function, int line,
                     int n);

    //! A framed block of strings titled "<name>: <title>".
    void WriteStrings(int level, const std::string& file, const std::string& function, int line,
                      const std::vector<std::string>& strings, const std::string& format,
                      const CFmtArgs& args);

private:
    void start(bool pushEnable, bool enable, int line, const std::string& format,
               const CFmtArgs& args);
    //! "<name>: <format>", the format of the scope's own records.
    std::string namedFormat(const std::string& format) const;

    std::string m_channel;
    std::string m_file;
    std::string m_function;
    std::string m_scopeName;
    bool m_pushesEnable = false;
    int m_level = 0;
    unsigned long m_session = 0; // the opening of the debug system the scope began in
};
