// libgsf's headers come first: GLib's own headers use names that Qt's
// keyword macros would replace.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include "xls/compoundfile.h"

#include <QFile>

namespace {

// Owns one reference to a GObject.
template <typename T>
struct GObjectRef
{
    T* object = nullptr;
    explicit GObjectRef(T* o)
        : object(o)
    {
    }
    ~GObjectRef()
    {
        if (object)
            g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

QString errorText(const GError* error, const char* fallback)
{
    return QString::fromUtf8(error && error->message ? error->message : fallback);
}

} // namespace

bool writeWorkbookFile(const QString& path, const QByteArray& data, QString* error)
{
    static const bool initialised = [] {
        gsf_init();
        return true;
    }();
    Q_UNUSED(initialised);

    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };

    // The stdio output writes into a temporary file beside the target and
    // renames it over the target only when it is closed without an error.
    GError* openError = nullptr;
    GObjectRef<GsfOutput> sink(
        gsf_output_stdio_new(QFile::encodeName(path).constData(), &openError));
    if (!sink.object) {
        const QString text = errorText(openError, "cannot create the file");
        g_clear_error(&openError);
        return fail(text);
    }
    GObjectRef<GsfOutfile> ole(gsf_outfile_msole_new(sink.object));
    // The class of an Excel 97-2003 workbook, {00020820-0000-0000-C000-000000000046}.
    static const guint8 workbookClass[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.object), workbookClass);

    GObjectRef<GsfOutput> stream(gsf_outfile_new_child(ole.object, "Workbook", FALSE));
    bool written =
        stream.object && gsf_output_write(stream.object, static_cast<size_t>(data.size()),
                                          reinterpret_cast<const guint8*>(data.constData()));
    if (stream.object)
        written = gsf_output_close(stream.object) && written;
    if (!written && !gsf_output_error(sink.object))
        gsf_output_set_error(sink.object, 0, "cannot write the workbook stream");
    // Closing the compound file writes its directory; then the sink is
    // closed, which renames the temporary file over the target, or removes
    // it when an error was set.
    if (!gsf_output_close(GSF_OUTPUT(ole.object)) && !gsf_output_error(sink.object))
        gsf_output_set_error(sink.object, 0, "cannot write the compound file");
    const bool closed = gsf_output_is_closed(sink.object) || gsf_output_close(sink.object);
    if (const GError* sinkError = gsf_output_error(sink.object))
        return fail(errorText(sinkError, "cannot write the file"));
    if (!closed)
        return fail(QStringLiteral("cannot close the file"));
    return true;
}
