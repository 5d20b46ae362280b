/*
 * Checks that a file is replaced as a whole, or that the failure is reported and what was there
 * stays. Text also gets CR LF line ends, whatever mix it came with.
 */
#include <model/FileWriting.h>
#include <TestSupport.h>

TEST (FileWriting, writesEveryLineEndAsCrLf)
{
    tavo_test::TemporaryFolder temp;
    const auto target = temp.getFile().getChildFile ("lines.txt");
    ASSERT_TRUE (FileWriting::replaceFileWithText (target, "a\nb\r\nc\rd\n"));

    // Comparing the raw bytes keeps the line ends visible. The CR LF already in the input must not
    // grow into CR CR LF.
    juce::MemoryBlock bytes;
    target.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "a\r\nb\r\nc\r\nd\r\n");
}

TEST (FileWriting, reportsAFailedWriteAndKeepsTheOldFile)
{
    tavo_test::TemporaryFolder temp;
    // The parent folder is missing, so the write has to fail rather than create it.
    EXPECT_FALSE (FileWriting::replaceFileWithText (temp.getFile().getChildFile ("missing/folder/x.txt"), "x"));
    EXPECT_FALSE (temp.getFile().getChildFile ("missing").exists());

    const auto folderTarget = temp.getFile().getChildFile ("aFolder");
    folderTarget.createDirectory();
    EXPECT_FALSE (FileWriting::replaceFileWithText (folderTarget, "x"));
    EXPECT_TRUE (folderTarget.isDirectory());
}

TEST (FileWriting, replacesAnExistingFileWhole)
{
    tavo_test::TemporaryFolder temp;
    const auto target = temp.getFile().getChildFile ("f.bin");
    target.replaceWithText ("a much longer old content");
    const char bytes[] = { 1, 2, 3 };
    ASSERT_TRUE (FileWriting::replaceFileWithBytes (target, bytes, sizeof (bytes)));
    EXPECT_EQ (target.getSize(), 3);
    // One child means that no temporary file is left beside the target.
    EXPECT_EQ (temp.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
