#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

//! One text record as the debugger hands it to an output: the finished text
//! with its prefix and the calling code's location (outputs may ignore it).
struct TDRecord
{
    int level = 0;
    std::string text;
    std::string file;
    std::string function;
    int line = 0;
};

//! One binary record: two numbers, a value and a text.
struct TDBinRecord
{
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    double value = 0.0;
    std::string text;
};

//! An output of the trace system: it carries a list of channel names, queues
//! the records it receives and leaves storing them to its subclass. Outputs
//! are called only under the trace lock and have no lock of their own.
class TDWriteOutputObject
{
public:
    //! A prototype of the output registry: empty settings and key.
    TDWriteOutputObject();
    //! An output made from its storage settings string.
    explicit TDWriteOutputObject(const std::string& settings);
    virtual ~TDWriteOutputObject();

    TDWriteOutputObject(const TDWriteOutputObject&) = delete;
    TDWriteOutputObject& operator=(const TDWriteOutputObject&) = delete;

    //! The output type named by "DWStor.Type".
    virtual std::string GetType() const = 0;
    //! A new output of this type from storage settings, with this object's
    //! default code pages.
    virtual std::unique_ptr<TDWriteOutputObject> Create(const std::string& settings) const = 0;
    //! Whether text records are stored as they arrive instead of queued.
    virtual bool IsImmediatlyWrite() const = 0;
    virtual void WriteRecords(const std::vector<TDRecord>& records) = 0;
    virtual void WriteBinRecords(const std::vector<TDBinRecord>& records) = 0;
    //! An output-specific control value.
    virtual void Control(unsigned value) = 0;

    //! Queues a text record; stores the queue at once when the output writes
    //! immediately.
    void AddRecord(const std::string& file, const std::string& function, int line,
                   const std::string& text, int level);
    //! Stores a binary record at once.
    void AddBinRecord(std::uint32_t a, std::uint32_t b, double value, const std::string& text);
    //! Stores and empties the text queue, or the binary queue.
    void Flush();
    void FlushBin();

    void AddChannel(const std::string& name);
    void RemoveChannel(const std::string& name);
    bool HasChannel(const std::string& name) const;
    const std::vector<std::string>& Channels() const { return m_channels; }

    const std::string& Settings() const { return m_settings; }
    const std::string& Key() const { return m_key; }
    std::size_t QueuedRecords() const { return m_records.size(); }

    //! The code pages a prototype hands to the outputs it creates.
    void SetDefaultCodePages(unsigned inCodePage, unsigned outCodePage);
    unsigned DefaultInCodePage() const { return m_defaultInCodePage; }
    unsigned DefaultOutCodePage() const { return m_defaultOutCodePage; }

    //! The identity of an output: "<DWStor.Path>:<DWStor.File>" as written in
    //! the settings string, ":" when both are absent.
    static std::string MakeKey(const std::string& settings);

private:
    std::string m_settings;
    std::vector<TDRecord> m_records;
    std::vector<TDBinRecord> m_binRecords;
    std::string m_key;
    std::vector<std::string> m_channels;
    unsigned m_defaultInCodePage = 0;
    unsigned m_defaultOutCodePage = 0;
};
