#include "docs/tests/SourceFile.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// The shell block of the CI job in docs/control-api.md, as a user copies it.
std::string ciRecipe()
{
    const std::string document = ReadSourceFile("docs/control-api.md");
    const std::size_t section = document.find("\n## A CI job\n");
    const std::size_t start = document.find("\n```bash\n", section);
    const std::size_t end = document.find("\n```\n", start + 1);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no ```bash block in the CI job section";
        return {};
    }
    return document.substr(start + 9, end + 1 - (start + 9));
}

std::string fileText(const QString &path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct RecipeRun {
    int code = -1;
    std::string errors;
};

// Runs the recipe with bash in `folder`, with the built program and `patients`, for `command`.
RecipeRun runRecipe(const QTemporaryDir &folder, const QString &patients, const QStringList &command)
{
    const QString script = folder.filePath("ci-device.sh");
    std::ofstream(script.toStdString(), std::ios::binary) << ciRecipe();
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KELVARA_SIMULATOR", QStringLiteral(KELVARA_SIMULATOR_PROGRAM));
    environment.insert("KELVARA_PATIENTS", patients);
    bash.setProcessEnvironment(environment);
    bash.setWorkingDirectory(folder.path());
    bash.start("bash", QStringList{ script } + command);
    RecipeRun run;
    if (!bash.waitForFinished(60000)) {
        bash.kill();
        bash.waitForFinished(10000);
        ADD_FAILURE() << "the recipe did not end within a minute";
        return run;
    }
    run.code = bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
    run.errors = bash.readAllStandardError().toStdString();
    return run;
}

// A client test in bash: one request to the device, its reply kept in reply.txt, and what the job
// told it about the device in device.txt.
QStringList clientSending(const std::string &request)
{
    return { "bash", "-c",
        QString::fromStdString("exec 3<>/dev/tcp/127.0.0.1/$DEVICE_TCP_PORT; printf '%s\\r\\n' '" + request
            + "' >&3; cat <&3 > reply.txt; echo \"$DEVICE_TCP_PORT $DEVICE_UDP_PORT $DEVICE_API\" > device.txt") };
}

// The recipe of the control API's documentation, run as it stands against the built program: it
// ends with the code of what failed first and says so, and passes a client that keeps the protocol.
TEST(CiRecipe, EndsWithTheCodeOfWhatFailedFirst)
{
    const QString sample = QString::fromStdString(SourcePath("examples/patients.json"));
    struct Case {
        const char *name;
        QString patients;
        QStringList command;
        int code;
        std::string errors; // what standard error holds
    };
    const std::vector<Case> cases = {
        { "a client that keeps the protocol", sample, clientSending(R"({"type":"REGISTER","port":1,"queues":[]})"), 0,
            "Conformance: 0 errors" },
        { "a client that breaks it", sample, clientSending(R"({"type":"GETSTATE"})"), 3,
            "Conformance: 1 error, 0 warnings, 0 hints\n  127.0.0.1: error not-registered" },
        { "tests that fail", sample, { "bash", "-c", "exit 5" }, 5, "Conformance: 0 errors" },
        { "a patient list that does not exist", "tests/patients.json", { "touch", "ran" }, 2,
            "KelvaraSimulator: tests/patients.json: cannot be read: No such file or directory\n"
            "ci-device: the simulator ended with code 2 before it served\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const RecipeRun run = runRecipe(folder, c.patients, c.command);
        EXPECT_EQ(run.code, c.code) << run.errors;
        EXPECT_NE(run.errors.find(c.errors), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("No such process"), std::string::npos) << run.errors;
        EXPECT_EQ(QDir(folder.path()).exists("conformance.json"), c.code != 2) << "the report of a run that served";
        if (c.code == 2) {
            EXPECT_FALSE(QDir(folder.path()).exists("ran")) << "no tests against a simulator that did not start";
        }
    }

    QTemporaryDir folder;
    ASSERT_EQ(runRecipe(folder, sample, clientSending(R"({"type":"REGISTER","port":1,"queues":[]})")).code, 0);
    EXPECT_EQ(fileText(folder.filePath("reply.txt")), R"({"type":"OK"})");
    const QStringList device = QString::fromStdString(fileText(folder.filePath("device.txt"))).trimmed().split(' ');
    ASSERT_EQ(device.size(), 3) << fileText(folder.filePath("device.txt"));
    EXPECT_GT(device[0].toUInt(), 0u);
    EXPECT_GT(device[1].toUInt(), 0u);
    EXPECT_TRUE(device[2].startsWith("http://127.0.0.1:")) << device[2].toStdString();
}

} // namespace

} // namespace kelvara::sim
