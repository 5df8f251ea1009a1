// Normalising a camera photo (4000 × 3000, and the 8000 × 6000 of a 48 MP phone) as the office's
// import does, against a plain QImage decode, scale to the same size and JPEG encode of the same
// file. Each run is a fresh process, so that its peak memory is its own: the time of the work
// inside it, and its peak resident size from the kernel, above that of a process that only loads
// Qt's readers and the file. The runs of the two alternate; the figures are medians and their ratio.
// The candidate's own upload (cut to 3:4 at the ticket's size) is timed in the same runs.
//
//   bench_photo [RUNS]      (default 15)
#include "server/photo/PhotoHeader.h"
#include "server/photo/PhotoNormaliser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// In the child: the work of `mode` on the file; prints the milliseconds it took.
int child(const QString& mode, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();
    // Qt's JPEG reader and writer loaded in every mode, so that the idle process holds what the others do.
    {
        QByteArray tiny;
        QBuffer buffer(&tiny);
        buffer.open(QIODevice::WriteOnly);
        QImage(8, 8, QImage::Format_RGB32).save(&buffer, "JPG");
        if (QImage::fromData(tiny, "JPG").isNull())
            return 2;
    }
    QElapsedTimer timer;
    timer.start();
    if (mode == QLatin1String("ours")) {
        const PhotoNormaliser::Photo photo = PhotoNormaliser::normalise(bytes, PhotoRules::staffImport());
        if (photo.jpeg.isEmpty())
            return 3;
    } else if (mode == QLatin1String("web")) {
        const PhotoNormaliser::Photo photo = PhotoNormaliser::normalise(bytes, PhotoRules::candidateUpload());
        if (photo.jpeg.isEmpty())
            return 3;
    } else if (mode == QLatin1String("reference")) {
        // Whole, as a plain caller would; Qt's 128 MiB limit would refuse the larger picture.
        QImageReader::setAllocationLimit(0);
        QImage image = QImage::fromData(bytes);
        image = image.scaled(PhotoRules::staffImport().size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray out;
        QBuffer sink(&out);
        sink.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&sink, "JPG", PhotoRules::staffImport().jpegQuality))
            return 3;
    }
    std::printf("%lld\n", static_cast<long long>(timer.nsecsElapsed() / 1000));
    return 0;
}

struct Run
{
    double ms = 0;
    double peakMiB = 0;
};

// One child; false when it failed.
bool measure(const QString& mode, const QString& fileName, Run& run)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray m = mode.toLocal8Bit(), f = fileName.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self.constData(), self.constData(), "--child", m.constData(), f.constData(), nullptr);
        _exit(127);
    }
    close(out[1]);
    char buffer[64] = {};
    const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        n <= 0)
        return false;
    run.ms = std::atof(buffer) / 1000;
    run.peakMiB = double(usage.ru_maxrss) / 1024;
    return true;
}

bool makePhoto(const QString& fileName, QSize size)
{
    // Camera-like content: a plasma fractal enlarged, with a sensor's grain, at a phone's quality
    // (about 3 MB for 12 MP), not a flat picture that decodes for nothing.
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"),
                   QStringLiteral("1000x750"), QStringLiteral("plasma:fractal"), QStringLiteral("-resize"),
                   QStringLiteral("%1x%2!").arg(size.width()).arg(size.height()),
                   QStringLiteral("-attenuate"), QStringLiteral("0.2"), QStringLiteral("+noise"),
                   QStringLiteral("Gaussian"), QStringLiteral("-quality"), QStringLiteral("90"), fileName});
    return convert.waitForFinished(300000) && convert.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return child(args.value(2), args.value(3));
    const int runs = std::max(1, args.value(1, QStringLiteral("15")).toInt());

    QTemporaryDir dir;
    std::printf("%-34s %10s %10s %7s   %s\n", "figure (median)", "ours", "reference", "ratio", "");
    for (const QSize size : {QSize(4000, 3000), QSize(8000, 6000)}) {
        const QString fileName =
            dir.filePath(QStringLiteral("photo-%1x%2.jpg").arg(size.width()).arg(size.height()));
        if (!makePhoto(fileName, size)) {
            std::fprintf(stderr, "bench_photo: ImageMagick's convert could not make the photo\n");
            return 1;
        }
        std::vector<double> oursMs, refMs, oursPeak, refPeak, idlePeak, webMs, webPeak;
        for (int i = 0; i < runs; ++i) {
            Run ours, reference, idle, web;
            if (!measure(QStringLiteral("ours"), fileName, ours) ||
                !measure(QStringLiteral("web"), fileName, web) ||
                !measure(QStringLiteral("reference"), fileName, reference) ||
                !measure(QStringLiteral("idle"), fileName, idle)) {
                std::fprintf(stderr, "bench_photo: a run failed\n");
                return 1;
            }
            oursMs.push_back(ours.ms);
            refMs.push_back(reference.ms);
            oursPeak.push_back(ours.peakMiB);
            refPeak.push_back(reference.peakMiB);
            idlePeak.push_back(idle.peakMiB);
            webMs.push_back(web.ms);
            webPeak.push_back(web.peakMiB);
        }
        QFile file(fileName);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        const PhotoHeader header = PhotoHeader::read(bytes);
        const QSize stored = PhotoNormaliser::normalise(bytes, PhotoRules::staffImport()).stored;
        const double idle = median(idlePeak);
        const QByteArray name = QStringLiteral("%1×%2 JPEG, %3 MiB → %4×%5")
                                    .arg(size.width())
                                    .arg(size.height())
                                    .arg(double(bytes.size()) / (1024 * 1024), 0, 'f', 1)
                                    .arg(stored.width())
                                    .arg(stored.height())
                                    .toUtf8();
        std::printf("%s, %d runs each\n", name.constData(), runs);
        std::printf("  %-32s %10.1f %10.1f %7.2f\n", "time (ms)", median(oursMs), median(refMs),
                    median(oursMs) / median(refMs));
        std::printf("  %-32s %10.1f %10.1f %7.2f\n", "peak resident (MiB)", median(oursPeak), median(refPeak),
                    median(oursPeak) / median(refPeak));
        std::printf(
            "  %-32s %10.1f %10.1f %7.2f   (idle process: %.1f MiB; normaliser's estimate %.1f MiB)\n",
            "peak above idle (MiB)", median(oursPeak) - idle, median(refPeak) - idle,
            (median(oursPeak) - idle) / (median(refPeak) - idle), idle,
            double(header.decodeBytes(stored)) / (1024 * 1024));
        std::printf("  %-32s %10.1f %10.1f %7.2f\n", "candidate's upload: time (ms)", median(webMs),
                    median(refMs), median(webMs) / median(refMs));
        std::printf("  %-32s %10.1f %10.1f %7.2f\n", "candidate's upload: peak (MiB)", median(webPeak),
                    median(refPeak), median(webPeak) / median(refPeak));
        std::fflush(stdout);
    }
    return 0;
}
