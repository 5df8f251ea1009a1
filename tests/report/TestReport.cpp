/*
 * Exercises the ticket report end to end with Qt Test: the built-in template's layout, filling
 * field expressions from a candidate table, fitting text into boxes, loading template files by
 * name, and saving and reloading prepared reports. Most tests build a Ticket, which sets up a
 * report with a dataset over a candidate table whose rows 0 to 2 they select, run the print action
 * (load the template, then prepare), and export a PDF. They then inspect its text, word boxes or
 * rendered pixels through the pdf helpers. init makes a fresh temporary directory the working
 * directory before each test, so template files written by bare name are the ones the report
 * finds, and cleanup restores the old directory.
 */
#include "tests/report/TicketFixture.h"

#include "base/core/Exception.h"
#include "platform/report/ReportReader.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/ReportWriter.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "report/TicketReport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The lookup form's report and its dataset link over a small candidate table.
struct Ticket
{
    // Non-owning view of the table that dataSet owns; tests change its current row and fields
    // through it, and it stays valid as long as dataSet does.
    CandidateTable* table = nullptr;
    TfrxDBDataset dataSet;
    // Declared after dataSet, so it is destroyed first, before the dataset it was set up with.
    TfrxReport report;

    Ticket()
    {
        // The pointer is taken before the move, because after std::move the unique_ptr is empty
        // and get() would return null.
        auto candidates = std::make_unique<CandidateTable>(CandidateTable::three());
        table = candidates.get();
        dataSet.setSource(std::move(candidates));
        // Runs only after the dataset has its source, so setUp gets a dataset that already holds
        // the table.
        TicketReport::setUp(report, dataSet);
    }

    // What the print button does before the preview opens.
    void printAction()
    {
        // The false argument lets a missing template file pass without an exception, falling back
        // to the built-in template (see missingTemplateFileFallsBack); its result is ignored here.
        // PrepareReport(true) first drops any earlier prepared pages.
        report.LoadFromFile(TicketReport::kTemplateFileName, false);
        report.PrepareReport(true);
    }

    // Text of the field in the table's current row, so callers must set table->current before
    // reading the value they expect printed.
    QString value(const QString& field) const { return table->fieldText(field); }
};

// Linear search that returns the first object with the given name, or null; the pointer is only
// valid while the vector it points into is alive and unchanged.
const ReportObject* findObject(const std::vector<ReportObject>& objects, const QString& name)
{
    for (const ReportObject& object : objects) {
        if (object.name == name)
            return &object;
    }
    return nullptr;
}

// A failed check records the failure and returns from this helper only; the calling test goes on
// running.
void writeFile(const QString& fileName, const QByteArray& contents)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

// Expected text folded as the extracted text is.
QString folded(const QString& text)
{
    return pdf::fold(text);
}

} // namespace

// Each private slot is one Qt Test case, run between init and cleanup; the _data slots supply rows
// to the slot of the same name without the suffix.
class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void builtInTicketLayout_data();
    void builtInTicketLayout();
    void ticketIsOneA4PageOfTheCurrentCandidate();
    void objectsAtTheirTemplatePositions_data();
    void objectsAtTheirTemplatePositions();
    void photoDrawnOpaqueIntoItsBox();
    void fontsStayInPointsOnEveryDevice();
    void expressions_data();
    void expressions();
    void expressionFailuresRaise_data();
    void expressionFailuresRaise();
    void textStaysInItsBox_data();
    void textStaysInItsBox();
    void fittingRules_data();
    void fittingRules();
    void templateFileOverridesBuiltIn_data();
    void templateFileOverridesBuiltIn();
    void missingTemplateFileFallsBack();
    void unreadableTemplateFileRaises_data();
    void unreadableTemplateFileRaises();
    void preparingAgainDropsEarlierPages();
    void preparedReportRoundTrip();
    void templateRoundTrip();

private:
    // Absolute path inside this test's temporary directory, for output files that should not
    // depend on the working directory.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Recreated for every test by init, so no file from one test can be seen by the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Working directory before init switched it, restored by cleanup.
    QString m_previousDir;
};

void TestReport::init()
{
    // The previous directory is saved before switching, so cleanup can return to it even though
    // the temporary directory changes per test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    // The template file is looked up in the working directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestReport::cleanup()
{
    // The working directory is moved out first, then the temporary directory is deleted, so the
    // process is no longer inside it when it is removed.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

// One row for each of the template's 20 objects, so together with the count check every object is
// compared exactly once.
void TestReport::builtInTicketLayout_data()
{
    QTest::addColumn<QString>("name");
    // The kind is carried as an int and compared as one against the enum's value.
    QTest::addColumn<int>("kind");
    // Rectangles are in millimetres relative to the page margins; the later tests add the margins
    // to reach page coordinates.
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("content");

    const int text = int(ReportObject::Kind::Text);
    const int field = int(ReportObject::Kind::Field);
    const int picture = int(ReportObject::Kind::Picture);
    auto row = [](const char* name, int kind, QRectF rect, double size, bool bold, const QString& content) {
        QTest::newRow(name) << QString::fromLatin1(name) << kind << rect << size << bold << content;
    };
    // The trailing tabs are part of the expected content; templateRoundTrip checks that they
    // survive a write and read.
    row("Memo1", text, {28, 23, 124, 11.5}, 22, false, QStringLiteral("2018年霁川中学特长测试\t\t"));
    row("Memo2", text, {72, 42, 42, 14.5}, 28, true, QStringLiteral("准考证\t\t"));
    row("Memo3", text, {38, 63, 27, 8.5}, 16, false, QStringLiteral("准考证号"));
    row("frxDBDataset1ceshih", field, {71, 63, 65, 9.5}, 18, false,
        QStringLiteral(R"([frxDBDataset1."ceshih"])"));
    row("Memo4", text, {38, 76, 25, 8.5}, 16, false, QStringLiteral("姓名"));
    row("frxDBDataset1studentname", field, {71, 75, 43, 9.5}, 18, false,
        QStringLiteral(R"([frxDBDataset1."studentname"])"));
    row("Memo5", text, {38, 89, 26, 8.5}, 16, false, QStringLiteral("性别"));
    row("Memo6", text, {38, 103, 96, 9.5}, 18, false, QStringLiteral("考点      :     霁川中学"));
    row("Memo7", text, {38, 117, 25, 9.5}, 18, false, QStringLiteral("考场"));
    row("Memo8", text, {38, 140, 33, 8.5}, 16, false, QStringLiteral("毕业学校"));
    row("Memo9", text, {38, 154, 26, 8.5}, 16, false, QStringLiteral("身份证号"));
    row("Memo10", text, {38, 166, 27, 8}, 14, false, QStringLiteral("中考准考证"));
    row("frxDBDataset1sfz", field, {71, 154, 65, 7.5}, 14, false, QStringLiteral(R"([frxDBDataset1."sfz"])"));
    row("frxDBDataset1school", field, {71, 141, 63, 7.5}, 14, false,
        QStringLiteral(R"([frxDBDataset1."school"])"));
    row("frxDBDataset1kh", field, {71, 166, 65, 7.5}, 14, false, QStringLiteral(R"([frxDBDataset1."kh"])"));
    // Pictures have no font, so pointSize 0 and an empty content are never compared: the picture
    // branch returns first.
    row("Picture1", picture, {132, 63, 44, 54}, 0, false, QString());
    row("frxDBDataset1sex", field, {71, 88, 12, 9.5}, 18, false, QStringLiteral(R"([frxDBDataset1."sex"])"));
    row("frxDBDataset1kc", field, {71, 113, 87, 25}, 10, false, QStringLiteral(R"([frxDBDataset1."kc"])"));
    row("Memo11", text, {151, 80, 12, 20}, 10, false, QStringLiteral("贴照片处"));
    row("Memo12", text, {39, 197, 77, 29}, 16, true, QStringLiteral("贴收费单据处"));
}

void TestReport::builtInTicketLayout()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QRectF, rect);
    QFETCH(double, pointSize);
    QFETCH(bool, bold);
    QFETCH(QString, content);

    // The page-level checks are repeated for every row; they are cheap and make each row
    // self-contained.
    const std::vector<ReportPage> pages = TicketReport::builtInTemplate();
    QCOMPARE(pages.size(), std::size_t(1));
    const ReportPage& page = pages.front();
    // The paper code is compared as given; the size in millimetres is checked on its own on the
    // next line.
    QCOMPARE(page.paperCode, 9);
    QCOMPARE(page.paperSize, QSizeF(210, 297));
    QCOMPARE(page.margins, QMarginsF(10, 10, 10, 10));
    QCOMPARE(page.font, (ReportFont{QStringLiteral("Arial"), 16, false, Qt::black}));
    // Twenty objects, matching the twenty rows of the data slot.
    QCOMPARE(page.objects.size(), std::size_t(20));

    const ReportObject* object = findObject(page.objects, name);
    QVERIFY(object);
    QCOMPARE(int(object->kind), kind);
    QCOMPARE(object->rect, rect);
    QVERIFY(!object->frame);
    if (object->kind == ReportObject::Kind::Picture) {
        QCOMPARE(object->dataSet, QStringLiteral("frxDBDataset1"));
        QCOMPARE(object->field, QStringLiteral("photo"));
        QVERIFY(!object->highQuality);
        // Memo11 lies inside the photo's box and comes after it, so it is drawn over it.
        const ReportObject* memo11 = findObject(page.objects, QStringLiteral("Memo11"));
        QVERIFY(object->rect.contains(memo11->rect));
        // Both pointers point into the same vector, so comparing them compares positions: Memo11
        // comes after the picture.
        QVERIFY(memo11 > object);
        return;
    }
    QCOMPARE(object->font.family, QStringLiteral("Arial"));
    QCOMPARE(object->font.pointSize, pointSize);
    QCOMPARE(object->font.bold, bold);
    QCOMPARE(object->font.color, QColor(Qt::black));
    QCOMPARE(object->content, content);
    // Only Memo12 is centred horizontally; every object is aligned to the top.
    const Qt::Alignment horizontal = name == QLatin1String("Memo12") ? Qt::AlignHCenter : Qt::AlignLeft;
    QCOMPARE(object->alignment, horizontal | Qt::AlignTop);
}

// Prints row 1, then checks that the PDF has one A4 page, holds every fixed label and row 1's
// values, and holds no value from rows 0 or 2.
void TestReport::ticketIsOneA4PageOfTheCurrentCandidate()
{
    Ticket ticket;
    ticket.table->current = 1;
    ticket.printAction();
    const QString file = path(QStringLiteral("ticket.pdf"));
    ticket.report.exportToPdf(file);

    QCOMPARE(pdf::pageCount(file), 1);
    const QSizeF size = pdf::pageSize(file);
    // A4 in points: 210 mm × 72 / 25.4 = 595.3 and 297 mm × 72 / 25.4 = 841.9; a one-point
    // tolerance absorbs rounding in the PDF.
    QVERIFY2(qAbs(size.width() - 595.3) < 1 && qAbs(size.height() - 841.9) < 1,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));

    const QString text = pdf::text(file);
    for (const char* fixed : {"2018年霁川中学特长测试", "准考证号", "姓名", "性别", "考点", "霁川中学",
                              "考场", "毕业学校", "身份证号", "中考准考证", "贴收费单据处"})
        QVERIFY2(text.contains(folded(QString::fromUtf8(fixed))), fixed);
    const QStringList fields = {
        QStringLiteral("ceshih"), QStringLiteral("studentname"), QStringLiteral("sex"), QStringLiteral("kc"),
        QStringLiteral("school"), QStringLiteral("sfz"),         QStringLiteral("kh")};
    for (const QString& field : fields)
        QVERIFY2(text.contains(folded(ticket.value(field))), qPrintable(field));
    // The text was extracted while row 1 was printed; switching current now only changes which row
    // ticket.value reads, to look for other candidates' values.
    for (std::size_t other : {std::size_t(0), std::size_t(2)}) {
        ticket.table->current = other;
        for (const QString& field : fields) {
            // sex is skipped, since a value shared between rows would be found whatever row was
            // printed.
            if (field != QLatin1String("sex"))
                QVERIFY2(!text.contains(folded(ticket.value(field))), qPrintable(ticket.value(field)));
        }
    }
}

// Rows come from the built-in template itself, one per object, so an object added to it is tested
// without a new row.
void TestReport::objectsAtTheirTemplatePositions_data()
{
    QTest::addColumn<QString>("name");
    // Extraction measures a word from the ascent of its first glyph's font, while a line is set
    // on the tallest font in it: a word that starts in Latin letters and goes on in Han
    // ("2018年…") shows lower than it is. Every field and the other texts are single-script
    // at their start.
    static const QRegularExpression latinThenHan(QStringLiteral(R"(^[\x{21}-\x{7e}]+\p{Han})"));
    // Pictures are left out because they have no text, and so are contents of a Latin run followed
    // by Han text, for the reason given above.
    const std::vector<ReportPage> pages = TicketReport::builtInTemplate();
    for (const ReportObject& object : pages.front().objects) {
        if (object.kind != ReportObject::Kind::Picture && !latinThenHan.match(object.content).hasMatch())
            QTest::newRow(qPrintable(object.name)) << object.name;
    }
}

// Checks that each object's first word lands where its template rectangle plus the page margins
// puts it, within 1 mm.
void TestReport::objectsAtTheirTemplatePositions()
{
    QFETCH(QString, name);
    Ticket ticket;
    ticket.printAction();
    const QString file = path(QStringLiteral("ticket.pdf"));
    ticket.report.exportToPdf(file);
    const std::vector<pdf::Word> words = pdf::words(file);
    QVERIFY(!words.empty());

    const ReportPage& page = ticket.report.preparedPages().front();
    const ReportObject* object = findObject(page.objects, name);
    QVERIFY(object);
    // Only the first space-separated word of the drawn, folded text is looked for, since
    // extraction splits text at spaces.
    const QString first =
        folded(ReportRenderer::drawnText(object->content)).split(u' ', Qt::SkipEmptyParts).first();
    // A word of its own, or the first line of a wrapped one.
    const pdf::Word* found = nullptr;
    // Exact match first; with duplicates the last match wins.
    for (const pdf::Word& word : words) {
        if (word.text == first)
            found = &word;
    }
    // Only when no exact match was found, the first extracted word that is a prefix of the wanted
    // one is taken, which covers text wrapped onto a second line.
    for (const pdf::Word& word : words) {
        if (!found && first.startsWith(word.text))
            found = &word;
    }
    QVERIFY2(found, qPrintable(first));

    // 1 mm is about 2.83 pt. For Memo3, the box left is mmToPt(10 + 38) = 136.1 pt, so its word
    // must start between 133.2 and 138.9 pt.
    const double tolerance = pdf::mmToPt(1.0);
    const QRectF box(pdf::mmToPt(page.margins.left() + object->rect.left()),
                     pdf::mmToPt(page.margins.top() + object->rect.top()), pdf::mmToPt(object->rect.width()),
                     pdf::mmToPt(object->rect.height()));
    // Centred objects are compared by centre, since their left edge depends on the text's width;
    // all others by left edge.
    if (object->alignment & Qt::AlignHCenter)
        QVERIFY2(qAbs(found->box.center().x() - box.center().x()) < tolerance,
                 qPrintable(QStringLiteral("%1 vs %2").arg(found->box.center().x()).arg(box.center().x())));
    else
        QVERIFY2(qAbs(found->box.left() - box.left()) < tolerance,
                 qPrintable(QStringLiteral("%1 vs %2").arg(found->box.left()).arg(box.left())));
    // Every object is top-aligned, so the word's top must meet the box's top.
    QVERIFY2(qAbs(found->box.top() - box.top()) < tolerance,
             qPrintable(QStringLiteral("%1 vs %2").arg(found->box.top()).arg(box.top())));
}

// Renders the PDF to pixels and samples three points: inside the photo, in the white band beside
// it, and just below its box.
void TestReport::photoDrawnOpaqueIntoItsBox()
{
    Ticket ticket;
    const ReportObject* picture =
        findObject(ticket.report.pages().front().objects, QStringLiteral("Picture1"));
    QVERIFY(picture);
    // At 72 dpi one pixel is one point; the photo is 3:4, its box a little wider, so it is
    // centred with white on either side.
    const double margin = 10;
    // For Picture1 at {132, 63, 44, 54}: x = mmToPt(10 + 132 + 5) = 416.7 → pixel 416 and y =
    // mmToPt(10 + 63 + 5) = 221.1 → pixel 221, 5 mm inside the box.
    const QPoint inside(int(pdf::mmToPt(margin + picture->rect.left() + 5)),
                        int(pdf::mmToPt(margin + picture->rect.top() + 5)));
    // A 3:4 photo 54 mm high is 40.5 mm wide, leaving (44 − 40.5) / 2 = 1.75 mm of white on each
    // side, so 0.5 mm inside the left edge falls in that band.
    const QPoint beside(int(pdf::mmToPt(margin + picture->rect.left() + 0.5)), inside.y());
    // 2 mm under the box's bottom edge, on the same column, must stay white: the photo does not
    // spill out of its box.
    const QPoint below(inside.x(), int(pdf::mmToPt(margin + picture->rect.bottom() + 2)));

    // Row 0 is expected to show a red photo and row 1 none, so both the drawn and the empty case
    // are covered.
    for (std::size_t row : {std::size_t(0), std::size_t(1)}) {
        ticket.table->current = row;
        ticket.printAction();
        const QString file = path(QStringLiteral("photo%1.pdf").arg(row));
        ticket.report.exportToPdf(file);
        const QString prefix = path(QStringLiteral("photo%1").arg(row));
        // Renders at 72 dpi so one pixel is one point, writing prefix.png as a single file.
        QVERIFY(!pdf::run(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"),
                           QStringLiteral("-singlefile"), file, prefix})
                     .isNull());
        const QImage image(prefix + QStringLiteral(".png"));
        QVERIFY(!image.isNull());
        const QColor photo = row == 0 ? QColor(220, 0, 0) : QColor(Qt::white); // the second has no photo
        const QColor seen = image.pixelColor(inside);
        // Each channel may be up to 10 off the expected colour, allowing for image compression and
        // resampling.
        QVERIFY2(qAbs(seen.red() - photo.red()) < 10 && qAbs(seen.green() - photo.green()) < 10 &&
                     qAbs(seen.blue() - photo.blue()) < 10,
                 qPrintable(seen.name()));
        QCOMPARE(image.pixelColor(beside), QColor(Qt::white));
        QCOMPARE(image.pixelColor(below), QColor(Qt::white));
    }
}

// Draws the same title straight to images at 96 and 300 dpi and checks that its ink has the same
// size in millimetres, so fonts are sized in points, not in device pixels.
void TestReport::fontsStayInPointsOnEveryDevice()
{
    ReportPage page;
    ReportObject title;
    title.name = QStringLiteral("Title");
    title.rect = QRectF(10, 10, 100, 20);
    title.font = {QStringLiteral("Arial"), 28, true, Qt::black};
    title.content = QStringLiteral("准考证");
    page.objects.push_back(title);

    // The ink of the text, in mm, at two resolutions.
    auto inkMm = [&](int dpi) {
        // An image of 210 × 60 mm: 793 × 226 pixels at 96 dpi, 2480 × 708 at 300 dpi.
        const QSize size(int(210 / 25.4 * dpi), int(60 / 25.4 * dpi));
        QImage image(size, QImage::Format_RGB32);
        // The resolution is stored in the image, so the renderer can read it from the painter's
        // device; 96 dpi gives qRound(3779.5) = 3780 dots per metre.
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        ReportRenderer::drawPage(painter, page);
        painter.end();
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Pixels darker than mid-grey count as ink; uniting each into the rectangle grows
                // it to the bounding box of all ink, starting from an empty one.
                if (qGray(image.pixel(x, y)) < 128)
                    ink |= QRect(x, y, 1, 1);
            }
        }
        // Back from pixels to millimetres, so the two resolutions can be compared directly.
        return QRectF(ink.x() * 25.4 / dpi, ink.y() * 25.4 / dpi, ink.width() * 25.4 / dpi,
                      ink.height() * 25.4 / dpi);
    };
    const QRectF low = inkMm(96);
    const QRectF high = inkMm(300);
    QVERIFY(!low.isEmpty());
    // 28 pt is 9.9 mm; Han glyphs fill most of the em.
    QVERIFY2(high.height() > 8 && high.height() < 10.5, qPrintable(QString::number(high.height())));
    // Half a millimetre of tolerance covers anti-aliasing and the coarser pixels at 96 dpi.
    QVERIFY2(qAbs(low.height() - high.height()) < 0.5 && qAbs(low.width() - high.width()) < 0.5,
             qPrintable(QStringLiteral("%1x%2 vs %3x%4")
                            .arg(low.width())
                            .arg(low.height())
                            .arg(high.width())
                            .arg(high.height())));
    QVERIFY(qAbs(low.left() - high.left()) < 0.5);
    // Inside the margins: 10 mm margin plus 10 mm left.
    QVERIFY2(high.left() >= 20 && high.left() < 21.5, qPrintable(QString::number(high.left())));
}

// element names the XML element that holds the content; text objects are expected to keep their
// content untouched.
void TestReport::expressions_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("expected");

    QTest::newRow("field") << "field"
                           << R"([frxDBDataset1."studentname"])"
                           << "张晓明";
    QTest::newRow("mixed with text") << "field"
                                     << R"(姓名：[frxDBDataset1."studentname"]（[frxDBDataset1."sex"]）)"
                                     << "姓名：张晓明（男）";
    // Dataset and field names are matched without regard to case.
    QTest::newRow("names without regard to case") << "field"
                                                  << R"([FRXDBDATASET1."KH"] [frxdbdataset1."Sfz"])"
                                                  << "201801234567 11010820050301123X";
    // Brackets that are not a complete dataset-dot-quoted-field reference, including an unclosed
    // one, are left as written.
    QTest::newRow("other brackets kept") << "field"
                                         << R"([备注] [frxDBDataset1] [frxDBDataset1."kc")"
                                         << R"([备注] [frxDBDataset1] [frxDBDataset1."kc")";
    QTest::newRow("text objects are fixed") << "text"
                                            << R"([frxDBDataset1."studentname"])"
                                            << R"([frxDBDataset1."studentname"])";
}

// Loads a one-object template and prepares it, then compares the prepared object's content with
// the expected text.
void TestReport::expressions()
{
    QFETCH(QString, element);
    QFETCH(QString, content);
    QFETCH(QString, expected);

    Ticket ticket;
    // The content goes into XML as element text, so quotes and ampersands are escaped to reach the
    // reader intact.
    QString escaped = content.toHtmlEscaped();
    ticket.report.LoadFromXml(
        QStringLiteral(
            R"(<report><page><%1 name="Probe" left="0" top="0" width="50" height="10">%2</%1></page></report>)")
            .arg(element, escaped)
            .toUtf8(),
        QStringLiteral("probe"));
    ticket.report.PrepareReport();
    QCOMPARE(ticket.report.preparedPages().size(), std::size_t(1));
    const ReportObject& object = ticket.report.preparedPages().front().objects.front();
    // A prepared field object comes out as a text object whose content already has the values
    // substituted.
    QCOMPARE(object.kind, ReportObject::Kind::Text);
    QCOMPARE(object.content, expected);
}

// mentioned is the name the exception's message must contain.
void TestReport::expressionFailuresRaise_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("mentioned");
    QTest::newRow("unknown field") << R"([frxDBDataset1."nosuchfield"])"
                                   << "nosuchfield";
    QTest::newRow("unknown dataset") << R"([frxDBDataset2."kh"])"
                                     << "frxDBDataset2";
}

void TestReport::expressionFailuresRaise()
{
    QFETCH(QString, content);
    QFETCH(QString, mentioned);

    Ticket ticket;
    // Prepares a good ticket first, so there are pages for the failed preparation to drop.
    ticket.printAction();
    ticket.report.LoadFromXml(
        QStringLiteral(
            R"(<report><page><field left="0" top="0" width="50" height="10">%1</field></page></report>)")
            .arg(content.toHtmlEscaped())
            .toUtf8(),
        QStringLiteral("probe"));
    try {
        ticket.report.PrepareReport();
        // Reached only if PrepareReport returned normally.
        QFAIL("no exception");
    } catch (const Exception& e) {
        QVERIFY2(e.message().contains(mentioned), qPrintable(e.message()));
    }
    // The earlier ticket is gone too: a failed preparation must not print a stale candidate.
    QVERIFY(ticket.report.preparedPages().empty());
}

// asDesigned is true only for the ordinary row; the long values may be shrunk or wrapped.
void TestReport::textStaysInItsBox_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("school");
    QTest::addColumn<QString>("kc");
    QTest::addColumn<bool>("asDesigned"); // every text at the template's size
    QTest::newRow("ordinary") << "张晓明"
                              << "霁川市第一中学"
                              << "第3考场" << true;
    QTest::newRow("as seen") << "欧阳诸葛司马长名字"
                             << "霁川市第一中学附属实验学校初中部"
                             << "第3考场" << false;
    // A name of ten Han characters with a middle dot, a school of twenty, a long test room.
    QTest::newRow("longest realistic")
        << "阿卜杜热合曼·买买提江"
        << "霁川市高新技术开发区第一中学附属实验学校"
        << "第12考场（霁川中学艺术楼三楼东侧多功能排练厅，请提前三十分钟到场）" << false;
}

// Every word the PDF holds lies inside the box of the object it belongs to, and each object's
// words make up its whole text: nothing runs into the next row, nothing is lost.
void TestReport::textStaysInItsBox()
{
    // Each row replaces three fields of the first row before printing.
    QFETCH(QString, name);
    QFETCH(QString, school);
    QFETCH(QString, kc);
    QFETCH(bool, asDesigned);
    Ticket ticket;
    CandidateTable::Candidate& current = ticket.table->rows.front();
    current.fields[QStringLiteral("studentname")] = name;
    current.fields[QStringLiteral("school")] = school;
    current.fields[QStringLiteral("kc")] = kc;
    ticket.printAction();
    const QString file = path(QStringLiteral("long.pdf"));
    ticket.report.exportToPdf(file);
    const std::vector<pdf::Word> words = pdf::words(file);
    QVERIFY(!words.empty());

    const ReportPage& page = ticket.report.preparedPages().front();
    const auto boxOf = [&page](const ReportObject& object) {
        return QRectF(pdf::mmToPt(page.margins.left() + object.rect.left()),
                      pdf::mmToPt(page.margins.top() + object.rect.top()), pdf::mmToPt(object.rect.width()),
                      pdf::mmToPt(object.rect.height()));
    };
    // Extraction rounds its figures; a tenth of a point is far below anything visible.
    const double slack = 0.1;
    // Words are appended in extraction order, without spaces, since extraction splits text at
    // spaces.
    QHash<QString, QString> found; // object name -> its words, in order
    for (const pdf::Word& word : words) {
        const ReportObject* owner = nullptr;
        // The last object whose widened box holds the whole word becomes its owner.
        for (const ReportObject& object : page.objects) {
            // Memo11 is drawn over the photo: text objects only.
            if (object.kind != ReportObject::Kind::Picture &&
                boxOf(object).adjusted(-slack, -slack, slack, slack).contains(word.box))
                owner = &object;
        }
        QVERIFY2(owner, qPrintable(QStringLiteral("“%1” at %2,%3 %4x%5 is in no box")
                                       .arg(word.text)
                                       .arg(word.box.left())
                                       .arg(word.box.top())
                                       .arg(word.box.width())
                                       .arg(word.box.height())));
        found[owner->name] += word.text;
    }
    for (const ReportObject& object : page.objects) {
        if (object.kind == ReportObject::Kind::Picture)
            continue;
        // The expected text drops spaces, matching how found was built from space-separated words.
        QString expected = folded(ReportRenderer::drawnText(object.content));
        expected.remove(u' ');
        // An object with no words gets an empty string from value(), so a lost text fails here.
        QCOMPARE(found.value(object.name), expected);
    }

    // Ordinary values print at the template's sizes: a line of a text is as high as its font
    // makes it (a Han line 1.45 times its size, a line of digits 1.12 times).
    if (!asDesigned)
        return;
    // Each word is checked against every text object whose box holds its centre, except Memo11.
    for (const pdf::Word& word : words) {
        for (const ReportObject& object : page.objects) {
            if (object.kind == ReportObject::Kind::Picture || !boxOf(object).contains(word.box.center()) ||
                object.name == QLatin1String("Memo11"))
                continue;
            const double ratio = word.box.height() / object.font.pointSize;
            // Either ratio range is accepted, as the word may be Han text (about 1.45) or digits
            // (about 1.12).
            QVERIFY2((ratio > 1.40 && ratio < 1.50) || (ratio > 1.08 && ratio < 1.16),
                     qPrintable(QStringLiteral("%1: %2").arg(object.name).arg(ratio)));
        }
    }
}

// lines counts the words extracted from the PDF; a Han line has no spaces, so each line comes out
// as one word.
void TestReport::fittingRules_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QSizeF>("box"); // mm
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("lines");      // as the words come out of the PDF
    QTest::addColumn<double>("sizeMin"); // the size drawn at, from the height of its lines
    QTest::addColumn<double>("sizeMax");
    QTest::addColumn<bool>("complete"); // every character drawn

    const QString ten = QStringLiteral("阿卜杜热合曼买买提江");
    const QString thirty = ten + ten + ten;
    // At 18 pt a Han line is 9.2 mm high and a character 6.35 mm wide; at the floor of 6 pt,
    // 3.1 mm and 2.1 mm.
    QTest::newRow("fits as designed")
        << QStringLiteral("张三") << QSizeF(43, 9.5) << true << 1 << 17.9 << 18.1 << true;
    // Ten characters at 18 pt need 10 × 6.35 = 63.5 mm, more than 43: at 12 pt they need 42.3 mm
    // and fit, at 12.5 pt 44.1 mm, which does not.
    QTest::newRow("too wide: smaller, on one line")
        << ten << QSizeF(43, 9.5) << true << 1 << 11.9 << 12.1 << true;
    QTest::newRow("too wide without wrap") << ten << QSizeF(43, 9.5) << false << 1 << 11.9 << 12.1 << true;
    // A 6 mm box: 11.5 pt gives a 5.9 mm line and fits, 12 pt a 6.1 mm line, which does not.
    QTest::newRow("too high: smaller")
        << QStringLiteral("张三") << QSizeF(43, 6) << true << 1 << 11.4 << 11.6 << true;
    QTest::newRow("tall box: wrapped at its size")
        << ten << QSizeF(43, 40) << true << 2 << 17.9 << 18.1 << true;
    // At 8 pt a character is 2.8 mm, so 15 fit a line and thirty make two lines of 4.1 mm, 8.2 mm
    // in all.
    QTest::newRow("two lines once smaller") << thirty << QSizeF(43, 9.5) << true << 2 << 7.9 << 8.1 << true;
    // At 6 pt thirty characters need 63 mm, so even without wrap they break into two lines of 20
    // and 10 at 3.1 mm each.
    QTest::newRow("not even at the floor on one line: wrapped there")
        << thirty << QSizeF(43, 9.5) << false << 2 << 5.9 << 6.1 << true;
    // Fifty characters at 6 pt make three lines, but only one 3.1 mm line fits in 6 mm, so only
    // the first 20 are drawn.
    QTest::newRow("more than the box holds at the floor: lines cut")
        << thirty + ten + ten << QSizeF(43, 6) << true << 1 << 5.9 << 6.1 << false;
}

// One text object on a page, drawn into a PDF.
void TestReport::fittingRules()
{
    // Renders a single object straight to a PDF through ReportRenderer, without a dataset or
    // template file.
    QFETCH(QString, content);
    QFETCH(QSizeF, box);
    QFETCH(bool, wrap);
    QFETCH(int, lines);
    QFETCH(double, sizeMin);
    QFETCH(double, sizeMax);
    QFETCH(bool, complete);

    ReportPage page;
    ReportObject object;
    object.name = QStringLiteral("Value");
    object.rect = QRectF(QPointF(20, 20), box);
    object.font = {QStringLiteral("Arial"), 18, false, Qt::black};
    object.wordWrap = wrap;
    object.content = content;
    page.objects.push_back(object);
    const QString file = path(QStringLiteral("fit.pdf"));
    ReportRenderer::writePdf({page}, file, QStringLiteral("fit"));

    const QRectF boxPt(pdf::mmToPt(page.margins.left() + 20), pdf::mmToPt(page.margins.top() + 20),
                       pdf::mmToPt(box.width()), pdf::mmToPt(box.height()));
    const std::vector<pdf::Word> words = pdf::words(file);
    // Each extracted word is one drawn line, so the count of words is the count of lines.
    QCOMPARE(int(words.size()), lines);
    QString drawn;
    for (const pdf::Word& word : words) {
        // A tenth of a point of slack covers rounding in extraction.
        QVERIFY2(boxPt.adjusted(-0.1, -0.1, 0.1, 0.1).contains(word.box),
                 qPrintable(QStringLiteral("%1 %2,%3 %4x%5")
                                .arg(word.text)
                                .arg(word.box.left())
                                .arg(word.box.top())
                                .arg(word.box.width())
                                .arg(word.box.height())));
        // 1.448 is a Han line's height over its size: 9.2 mm at 18 pt is 26.08 pt, and 26.08 / 18
        // = 1.449.
        const double size = word.box.height() / 1.448;
        QVERIFY2(size >= sizeMin && size <= sizeMax, qPrintable(QString::number(size)));
        drawn += word.text;
    }
    // When the text was cut, what was drawn must be a leading part of it, not some other piece.
    QCOMPARE(drawn == folded(content), complete);
    if (!complete)
        QVERIFY(folded(content).startsWith(drawn));
}

void TestReport::templateFileOverridesBuiltIn_data()
{
    // A template made where file names do not care about case keeps working here.
    QTest::addColumn<QString>("fileName");
    QTest::newRow("as named") << "PRINTREPORT1.FR3";
    QTest::newRow("mixed case") << "PrintReport1.fr3";
    QTest::newRow("lower case") << "printreport1.fr3";
}

// Writes a changed copy of the built-in template under the given name and checks that printing
// uses it, down to a moved name field.
void TestReport::templateFileOverridesBuiltIn()
{
    QFETCH(QString, fileName);
    Ticket ticket;
    std::vector<ReportPage> pages = ticket.report.builtInTemplate();
    ReportObject* name = nullptr;
    for (ReportObject& object : pages.front().objects) {
        if (object.name == QLatin1String("frxDBDataset1studentname"))
            name = &object;
        if (object.name == QLatin1String("Memo1"))
            object.content = QStringLiteral("2018年霁川中学特长测试（补考）");
    }
    QVERIFY(name);
    // Moved to 20, 240 mm within the margins, which is 30, 250 mm on the page with the 10 mm
    // margin.
    name->rect.moveTo(20, 240);
    writeFile(fileName, ReportWriter::write(pages, ReportFileKind::Template));

    // This time the load must succeed, unlike the fallback cases.
    QVERIFY(ticket.report.LoadFromFile(TicketReport::kTemplateFileName, false));
    ticket.report.PrepareReport(true);
    const QString file = path(QStringLiteral("override.pdf"));
    ticket.report.exportToPdf(file);

    QVERIFY(pdf::text(file).contains(QStringLiteral("补考")));
    bool placed = false;
    // placed is set again for each word equal to the name, so the last such word decides.
    for (const pdf::Word& word : pdf::words(file)) {
        if (word.text == folded(ticket.value(QStringLiteral("studentname"))))
            placed = qAbs(word.box.left() - pdf::mmToPt(30)) < pdf::mmToPt(1) &&
                     qAbs(word.box.top() - pdf::mmToPt(250)) < pdf::mmToPt(1);
    }
    QVERIFY(placed);
}

// Checks that the template falls back to the built-in one when the file is removed, and that the
// second argument of LoadFromFile decides whether a missing file raises.
void TestReport::missingTemplateFileFallsBack()
{
    Ticket ticket;
    // A file loaded once does not stay when it is gone.
    writeFile(
        QStringLiteral("PRINTREPORT1.FR3"),
        QByteArrayLiteral(
            R"(<report><page><text left="0" top="0" width="50" height="10">别的模板</text></page></report>)"));
    QVERIFY(ticket.report.LoadFromFile(TicketReport::kTemplateFileName));
    // The loaded file differs from the built-in template, so the equality after the removal proves
    // the fallback happened.
    QVERIFY(ticket.report.pages() != ticket.report.builtInTemplate());
    QVERIFY(QFile::remove(QStringLiteral("PRINTREPORT1.FR3")));

    // Returns false for the missing file and resets the pages to the built-in template.
    QVERIFY(!ticket.report.LoadFromFile(TicketReport::kTemplateFileName, false));
    QVERIFY(ticket.report.pages() == ticket.report.builtInTemplate());
    ticket.report.PrepareReport(true);
    QCOMPARE(ticket.report.preparedPages().size(), std::size_t(1));
    const ReportObject* name =
        findObject(ticket.report.preparedPages().front().objects, QStringLiteral("frxDBDataset1studentname"));
    QVERIFY(name);
    QCOMPARE(name->content, ticket.value(QStringLiteral("studentname")));

    // With true, the same missing file raises instead.
    QVERIFY_THROWS_EXCEPTION(Exception, ticket.report.LoadFromFile(TicketReport::kTemplateFileName, true));
}

void TestReport::unreadableTemplateFileRaises_data()
{
    // mentioned is also looked for in the message; an empty one always matches, so those rows
    // check only the file name.
    QTest::addColumn<QByteArray>("contents"); // empty with directory: a folder of that name
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("mentioned");

    QTest::newRow("a folder") << QByteArray() << true << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("not XML") << QByteArray("准考证模板") << false << "";
    QTest::newRow("unclosed") << QByteArray(
                                     R"(<report><page><text left="1" top="1" width="1" height="1">x</page>)")
                              << false << "";
    // Root elements other than report are refused, which keeps prepared reports from loading as
    // templates.
    QTest::newRow("another root") << QByteArray(R"(<prepared-report><page/></prepared-report>)") << false
                                  << "report";
    QTest::newRow("no page") << QByteArray(R"(<report version="1"/>)") << false << "page";
    QTest::newRow("unknown element") << QByteArray(R"(<report><page><memo/></page></report>)") << false
                                     << "memo";
    QTest::newRow("misspelt attribute")
        << QByteArray(R"(<report><page><text left="1" top="1" widht="1" height="1">x</text></page></report>)")
        << false << "widht";
    QTest::newRow("missing position")
        << QByteArray(R"(<report><page><text left="1" width="1" height="1">x</text></page></report>)")
        << false << "top";
    QTest::newRow("not a number")
        << QByteArray(
               R"(<report><page><text left="1mm" top="1" width="1" height="1">x</text></page></report>)")
        << false << "1mm";
    QTest::newRow("unknown alignment")
        << QByteArray(
               R"(<report><page><text left="1" top="1" width="1" height="1" align="middle">x</text></page></report>)")
        << false << "middle";
    QTest::newRow("bad picture data")
        << QByteArray(
               R"(<report><page><picture left="1" top="1" width="1" height="1">@@@</picture></page></report>)")
        << false << "base64";
    QTest::newRow("later version") << QByteArray(R"(<report version="2"><page/></report>)") << false << "2";
}

void TestReport::unreadableTemplateFileRaises()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, directory);
    QFETCH(QString, mentioned);

    // A folder with the template's name makes the path exist but not be readable as a file.
    if (directory)
        QVERIFY(QDir().mkdir(QStringLiteral("PRINTREPORT1.FR3")));
    else
        writeFile(QStringLiteral("PRINTREPORT1.FR3"), contents);

    // The Ticket is built after the file is in place; only the explicit LoadFromFile reads it.
    Ticket ticket;
    try {
        ticket.report.LoadFromFile(TicketReport::kTemplateFileName, false);
        QFAIL("no exception");
    } catch (const Exception& e) {
        // The message must name the file, whatever the fault.
        QVERIFY2(e.message().contains(QStringLiteral("PRINTREPORT1.FR3")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(mentioned), qPrintable(e.message()));
    }
    // Still able to print the built-in ticket.
    QVERIFY(ticket.report.pages() == ticket.report.builtInTemplate());
}

// Prints twice with clearing and expects only the second candidate in the PDF, then prepares
// without clearing and expects the pages to pile up.
void TestReport::preparingAgainDropsEarlierPages()
{
    Ticket ticket;
    ticket.printAction();
    ticket.table->current = 2;
    ticket.printAction();
    const QString file = path(QStringLiteral("second.pdf"));
    ticket.report.exportToPdf(file);
    QCOMPARE(pdf::pageCount(file), 1);
    const QString text = pdf::text(file);
    QVERIFY(text.contains(folded(ticket.value(QStringLiteral("studentname")))));
    // Switched back only to read row 0's name, which must be absent from the text of the second
    // print.
    ticket.table->current = 0;
    QVERIFY(!text.contains(folded(ticket.value(QStringLiteral("studentname")))));

    // Without clearing, pages are added after the earlier ones.
    ticket.report.PrepareReport(false);
    QCOMPARE(ticket.report.preparedPages().size(), std::size_t(2));
    const QString both = path(QStringLiteral("both.pdf"));
    ticket.report.exportToPdf(both);
    QCOMPARE(pdf::pageCount(both), 2);
}

// Saves a prepared ticket with its photo, loads it into a second report, and expects equal pages
// and the same PDF text.
void TestReport::preparedReportRoundTrip()
{
    Ticket ticket;
    ticket.printAction(); // with the photo
    const QString saved = path(QStringLiteral("ticket.prx"));
    ticket.report.savePreparedReport(saved);

    TfrxReport loaded;
    // A report with no template or dataset can load and export a prepared report on its own.
    loaded.loadPreparedReport(saved);
    QVERIFY(loaded.preparedPages() == ticket.report.preparedPages());
    const ReportObject* photo =
        findObject(loaded.preparedPages().front().objects, QStringLiteral("Picture1"));
    QVERIFY(photo && !photo->pictureData.isEmpty());

    const QString first = path(QStringLiteral("first.pdf"));
    const QString second = path(QStringLiteral("second.pdf"));
    ticket.report.exportToPdf(first);
    loaded.exportToPdf(second);
    QCOMPARE(pdf::text(second), pdf::text(first));

    // A template is not a prepared report, nor the other way round.
    writeFile(QStringLiteral("template.xml"),
              ReportWriter::write(ticket.report.pages(), ReportFileKind::Template));
    // Loading each kind of file as the other must raise, as must exporting into a directory that
    // does not exist.
    QVERIFY_THROWS_EXCEPTION(Exception, loaded.loadPreparedReport(QStringLiteral("template.xml")));
    QVERIFY_THROWS_EXCEPTION(Exception, loaded.LoadFromFile(saved));
    QVERIFY_THROWS_EXCEPTION(Exception, ticket.report.exportToPdf(path(QStringLiteral("no/such/dir/x.pdf"))));
}

void TestReport::templateRoundTrip()
{
    // Tabs, runs of spaces, fonts and alignment survive writing and reading again.
    const std::vector<ReportPage> builtIn = TicketReport::builtInTemplate();
    const QByteArray xml = ReportWriter::write(builtIn, ReportFileKind::Template);
    // Reading back what was written must give pages equal to the built-in ones.
    QVERIFY(ReportReader::read(xml, ReportFileKind::Template, QStringLiteral("copy")) == builtIn);
    // Tabs are written as numeric character references, so the trailing tabs of Memo1 and Memo2
    // are not lost as whitespace.
    QVERIFY(xml.contains("&#9;&#9;"));
}

int main(int argc, char** argv)
{
    // A QApplication, not only a core one, for the fonts and painting that QPainter and the
    // renderer use.
    QApplication app(argc, argv);
    TestReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestReport.moc"
