/*
 * Splits a script character by character: comments, quoted strings and dollar-quoted bodies are
 * dropped or copied as whole runs, so a ';' inside them never ends a statement, and inside a
 * CREATE TRIGGER a ';' ends it only after the word END.
 */
#include "tests/support/sqlscript.h"

#include <QRegularExpression>

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The last word of the text, upper case.
QString lastWord(const QString& text)
{
    // Skips trailing spaces, then takes the run of letters, digits and underscores before them: "x
    // = 1 end  " gives "END".
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    int begin = end;
    while (begin > 0 && isWordChar(text.at(begin - 1)))
        --begin;
    return text.mid(begin, end - begin).toUpper();
}

bool isTrigger(const QString& statement)
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*CREATE\\s+(TEMP\\s+|TEMPORARY\\s+)?TRIGGER\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(statement).hasMatch();
}

} // namespace

QStringList splitSqlScript(const QString& script)
{
    QStringList statements;
    QString current;
    auto flush = [&]() {
        const QString s = current.trimmed();
        if (!s.isEmpty())
            statements << s;
        current.clear();
    };

    const int n = script.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = script.at(i);
        // A line comment becomes one newline, so the words on either side of it stay apart.
        if (c == QLatin1Char('-') && i + 1 < n && script.at(i + 1) == QLatin1Char('-')) {
            while (i < n && script.at(i) != QLatin1Char('\n'))
                ++i;
            current += QLatin1Char('\n');
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A doubled quote inside is read as two quoted runs back to back.
            const int close = script.indexOf(c, i + 1);
            const int end = close < 0 ? n : close + 1;
            current += script.midRef(i, end - i);
            i = end - 1;
            continue;
        }
        if (c == QLatin1Char('$')) {
            // Matches $$ or $tag$ at this position only; the body runs to the same tag again, or
            // to the script's end when never closed. A $ with no tag is an ordinary character.
            static const QRegularExpression tag(QStringLiteral("\\$[A-Za-z_]*\\$"));
            const QRegularExpressionMatch m = tag.match(script, i, QRegularExpression::NormalMatch,
                                                        QRegularExpression::AnchoredMatchOption);
            if (m.hasMatch()) {
                const QString t = m.captured();
                const int close = script.indexOf(t, i + t.size());
                const int end = close < 0 ? n : close + t.size();
                current += script.midRef(i, end - i);
                i = end - 1;
                continue;
            }
        }
        if (c == QLatin1Char(';')) {
            // In "CREATE TRIGGER t ... BEGIN UPDATE y SET a = 1; END;" the first ';' follows 1 and
            // stays in the statement; the second follows END and ends it.
            if (isTrigger(current) && lastWord(current) != QLatin1String("END")) {
                current += c;
                continue;
            }
            flush();
            continue;
        }
        current += c;
    }
    flush();
    return statements;
}
