#include "capture/tesseract/SingleThreadedOpenMP.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pastframe {
namespace {

using ::testing::ElementsAre;

struct ProbeRun {
    QStringList starts;
    QString env;
    QString guard;
    int threadLimit = -1;
    QStringList arguments;
    QString processName;
};

// Runs the probe program, which only calls ensureSingleThreadedOpenMP, with the given variables.
ProbeRun runProbe(const QStringList& arguments, const QMap<QString, QString>& variables) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    environment.remove(QString::fromLatin1(kOpenMPReexecGuardVariable));
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OPENMP_REEXEC_PROBE), arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);

    ProbeRun run;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line == QLatin1String("start"))
            run.starts.append(line);
        else if (line.startsWith(QLatin1String("env=")))
            run.env = value;
        else if (line.startsWith(QLatin1String("guard=")))
            run.guard = value;
        else if (line.startsWith(QLatin1String("threadLimit=")))
            run.threadLimit = value.toInt();
        else if (line.startsWith(QLatin1String("comm=")))
            run.processName = value;
        else if (line.startsWith(QLatin1String("arg=")))
            run.arguments.append(value);
    }
    return run;
}

TEST(SingleThreadedOpenMPTest, restartsOnceWithTheLimitAndTheSameArguments) {
    const ProbeRun run = runProbe({QStringLiteral("--flag"), QStringLiteral("two words"), QString()}, {});

    EXPECT_EQ(run.starts.size(), 2) << "the program restarts exactly once";
    EXPECT_EQ(run.env, QStringLiteral("1"));
    EXPECT_EQ(run.threadLimit, 1) << "the OpenMP runtime of the restarted program sees the limit";
    EXPECT_EQ(run.guard, QStringLiteral("unset")) << "the guard does not leak to child programs";
    ASSERT_EQ(run.arguments.size(), 4);
    EXPECT_TRUE(run.arguments[0].endsWith(QLatin1String("openmp_reexec_probe")));
    EXPECT_THAT(run.arguments.mid(1), ElementsAre(QStringLiteral("--flag"), QStringLiteral("two words"), QString()));
    // The kernel cuts names to 15 characters.
    EXPECT_EQ(run.processName, QStringLiteral("openmp_reexec_probe").left(15)) << "ps must not show the program as exe";
}

TEST(SingleThreadedOpenMPTest, keepsALimitTheUserSet) {
    const ProbeRun run = runProbe({}, {{QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("3")}});

    EXPECT_EQ(run.starts.size(), 1);
    EXPECT_EQ(run.threadLimit, 3);
}

TEST(SingleThreadedOpenMPTest, doesNotLoopWhenTheLimitGotLostOnTheWay) {
    const ProbeRun run = runProbe({}, {{QString::fromLatin1(kOpenMPReexecGuardVariable), QStringLiteral("1")}});

    EXPECT_EQ(run.starts.size(), 1);
    EXPECT_EQ(run.env, QStringLiteral("(unset)"));
    EXPECT_EQ(run.guard, QStringLiteral("unset"));
}

} // namespace
} // namespace pastframe
