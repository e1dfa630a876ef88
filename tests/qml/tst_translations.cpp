// Every Chinese text the client's sources can show has a translation, and the
// committed tables are what the generator makes from its source today.
#include <QDirIterator>
#include <QFile>
#include <QJSEngine>
#include <QJSValueIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The environment variable wins over the path compiled in, so the same binary can check another
// source tree.
QString sourceDir() { return qEnvironmentVariable("LANTU_SOURCE_DIR", QStringLiteral(LANTU_SOURCE_FALLBACK)); }

// Returns an empty string when the file cannot be opened. Callers that need the file must check
// for that, as initTestCase() does.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// True when at least one character lies in U+4E00 to U+9FFF, the main block of Chinese characters.
// 中 (U+4E2D) counts; full-width punctuation alone, such as ： (U+FF1A), does not.
bool hasIdeograph(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// A literal's text with its escapes undone, and the place of its opening quote as "file:line" for
// the report.
struct Literal {
    QString text;
    QString where;
};

// String literals of C++ or QML/JS text, with comments skipped. Escapes are
// undone for the common cases; raw strings are not used in these sources.
QList<Literal> literals(const QString &src, const QString &file, bool singleQuotes)
{
    QList<Literal> out;
    int line = 1;
    const int n = src.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = src[i];
        if (c == u'\n') {
            ++line;
            continue;
        }
        if (c == u'/' && i + 1 < n && src[i + 1] == u'/') {
            // Stops on the line end and steps back one, so the loop's own ++i lands on that line
            // end again and the line is counted.
            while (i < n && src[i] != u'\n')
                ++i;
            --i;
            continue;
        }
        if (c == u'/' && i + 1 < n && src[i + 1] == u'*') {
            // Line ends inside the comment are counted here, because the main loop never sees
            // them. Afterwards i rests on the closing slash and the loop steps past it.
            i += 2;
            while (i + 1 < n && !(src[i] == u'*' && src[i + 1] == u'/')) {
                if (src[i] == u'\n')
                    ++line;
                ++i;
            }
            ++i;
            continue;
        }
        if (c == u'"' || (singleQuotes && c == u'\'')) {
            const QChar quote = c;
            QString text;
            const int startLine = line;
            ++i;
            while (i < n && src[i] != quote && src[i] != u'\n') {
                // The escaped character is taken together with its backslash, so \" adds a quote
                // to the text and does not end the literal. Escapes other than \n and \t give the
                // character after the backslash.
                if (src[i] == u'\\' && i + 1 < n) {
                    const QChar e = src[i + 1];
                    text += e == u'n' ? QChar(u'\n') : (e == u't' ? QChar(u'\t') : e);
                    i += 2;
                    continue;
                }
                text += src[i++];
            }
            if (hasIdeograph(text))
                out.append({text, QStringLiteral("%1:%2").arg(file).arg(startLine)});
            continue;
        }
        // A character literal such as '"' must not open a string in C++.
        if (!singleQuotes && c == u'\'') {
            // For '"' j is the inner quote and the next character closes the literal, so i jumps
            // to the end. For '\'' the backslash is passed first. In a number such as 1'000 no
            // quote follows the 0, so nothing is skipped.
            int j = i + 1;
            if (j < n && src[j] == u'\\')
                ++j;
            if (j + 1 < n && src[j + 1] == u'\'')
                i = j + 1;
        }
    }
    return out;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private:
    QJSEngine m_js;
    // These values belong to m_js. Members are destroyed in reverse order, so declaring them after
    // the engine lets them go before it does.
    QJSValue m_en, m_hant, m_patterns, m_samples;
    QSet<QString> m_hantValues;
    QSet<QString> m_placeWords;

    // Tries the cheapest match first: the exact or trimmed text as a key, then as a Traditional
    // Chinese value or a place word, then the patterns, and last a part of a sample sentence.
    bool translated(const QString &text) const
    {
        const QString trimmed = text.trimmed();
        if (m_en.hasOwnProperty(text) || m_en.hasOwnProperty(trimmed) || m_hantValues.contains(text)
            || m_hantValues.contains(trimmed) || m_placeWords.contains(text))
            return true;
        // Templates: fill their placeholders and try the patterns.
        QString filled = text;
        // A template is tested as it would look with a number in it: "%1 天" and "{0} 天" both
        // become "1 天".
        filled.replace(QRegularExpression(QStringLiteral("%\\d|\\{\\d\\}")), QStringLiteral("1"));
        const int count = m_patterns.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < count; ++i) {
            // Each entry starts with its regular expression. test() is a method, so the expression
            // itself must be passed as the instance.
            QJSValue re = m_patterns.property(i).property(0);
            if (re.property(QStringLiteral("test")).callWithInstance(re, {filled}).toBool())
                return true;
        }
        // Pieces that the C++ joins with a variable part.
        const int samples = m_samples.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < samples; ++i) {
            // Every string contains the empty string, so an empty text has to be ruled out first
            // or it would count as translated.
            if (!trimmed.isEmpty() && m_samples.property(i).toString().contains(trimmed))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QString tables = readText(sourceDir() + QStringLiteral("/src/qml/lib/i18n_tables.js"));
        QVERIFY2(!tables.isEmpty(), "src/qml/lib/i18n_tables.js not readable");
        tables.remove(QRegularExpression(QStringLiteral("^\\.pragma[^\\n]*"), QRegularExpression::MultilineOption));
        const QJSValue result = m_js.evaluate(tables);
        QVERIFY2(!result.isError(), qUtf8Printable(result.toString()));
        // The tables are read as properties of the global object. Top-level var declarations
        // appear there, while let and const would not.
        m_en = m_js.globalObject().property(QStringLiteral("EN"));
        m_hant = m_js.globalObject().property(QStringLiteral("HANT"));
        m_patterns = m_js.globalObject().property(QStringLiteral("EN_PATTERNS"));
        m_samples = m_js.globalObject().property(QStringLiteral("PATTERN_SAMPLES"));
        QVERIFY(m_en.isObject() && m_hant.isObject() && m_patterns.isArray() && m_samples.isArray());
        // Place words of server names go through the node-name translation.
        const QJSValue words = m_js.globalObject().property(QStringLiteral("NODE_WORDS_EN"));
        for (int i = 0; i < words.property(QStringLiteral("length")).toInt(); ++i)
            m_placeWords.insert(words.property(i).property(0).toString());
        QJSValueIterator it(m_hant);
        while (it.hasNext()) {
            it.next();
            m_hantValues.insert(it.value().toString());
        }
    }

    void everyPatternMatchesItsSample()
    {
        const int count = m_patterns.property(QStringLiteral("length")).toInt();
        // The fixed number makes a lost or added pattern show up. A new pattern needs a sample at
        // the same index and a new count here.
        QCOMPARE(count, 26);
        QCOMPARE(m_samples.property(QStringLiteral("length")).toInt(), count);
        for (int i = 0; i < count; ++i) {
            QJSValue re = m_patterns.property(i).property(0);
            const QString sample = m_samples.property(i).toString();
            QVERIFY2(re.property(QStringLiteral("test")).callWithInstance(re, {sample}).toBool(), qUtf8Printable(sample));
            // The first pattern that matches is the one used, so no earlier one may take it.
            for (int j = 0; j < i; ++j) {
                QJSValue other = m_patterns.property(j).property(0);
                QVERIFY2(!other.property(QStringLiteral("test")).callWithInstance(other, {sample}).toBool(),
                         qUtf8Printable(sample));
            }
        }
    }

    void everyChineseLiteralIsTranslated()
    {
        // Only these folders are searched, so Chinese text in a new source folder goes unchecked
        // until the folder is listed.
        const QStringList folders = {QStringLiteral("app"), QStringLiteral("settings"), QStringLiteral("catalogue"),
                                     QStringLiteral("backends"), QStringLiteral("controller"), QStringLiteral("account"),
                                     QStringLiteral("update"), QStringLiteral("tray"), QStringLiteral("src/qml")};
        QStringList missing;
        int scanned = 0;
        for (const QString &folder : folders) {
            QDirIterator it(sourceDir() + u'/' + folder,
                            {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qml"), QStringLiteral("*.js")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // The tables hold the Chinese texts themselves as keys and values, so scanning
                // them would prove nothing about the sources.
                if (path.endsWith(QStringLiteral("/i18n_tables.js")))
                    continue;
                const bool script = path.endsWith(QStringLiteral(".qml")) || path.endsWith(QStringLiteral(".js"));
                // The extra 1 drops the slash: with the source folder "/s", "/s/app/a.cpp" becomes
                // "app/a.cpp".
                const QString rel = path.mid(sourceDir().size() + 1);
                for (const Literal &lit : literals(readText(path), rel, script)) {
                    ++scanned;
                    if (!translated(lit.text))
                        missing << QStringLiteral("%1: \"%2\"").arg(lit.where, lit.text);
                }
            }
        }
        // Guards against an empty pass: with a wrong source folder nothing would be scanned, and
        // so nothing would be missing.
        QVERIFY(scanned > 100);
        // Missing texts are collected first and printed together, so one run shows the whole list
        // and not just the first.
        for (const QString &m : std::as_const(missing))
            qWarning("no translation: %s", qUtf8Printable(m));
        QVERIFY2(missing.isEmpty(), qUtf8Printable(QStringLiteral("%1 texts without a translation (listed above)").arg(missing.size())));
    }

    void generatedTablesAreCurrent()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("opencc")).isEmpty())
            QSKIP("python3 or opencc not installed");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString out = tmp.filePath(QStringLiteral("tables.js"));
        QProcess gen;
        gen.start(python, {sourceDir() + QStringLiteral("/src/qml/tools/gen_i18n.py"), QStringLiteral("--out"), out});
        // Returns false if the generator could not be started or takes over a minute, so the exit
        // code is read only after a real end.
        QVERIFY(gen.waitForFinished(60000));
        QCOMPARE(gen.exitCode(), 0);
        // Compares the whole text, so a hand edit of the committed tables fails just as a
        // forgotten run of the generator does.
        QVERIFY2(readText(out) == readText(sourceDir() + QStringLiteral("/src/qml/lib/i18n_tables.js")),
                 "src/qml/lib/i18n_tables.js is stale: run src/qml/tools/gen_i18n.py");
    }
};

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
