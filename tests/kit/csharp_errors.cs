// The C# Archive class's error paths and its writing, one line a case (checked by
// csharp_sample.sh). Usage: errors.exe SAMPLE_COPY NOT_AN_ARCHIVE SOURCE_FILE
using System;

using Arclha;

public static class Errors {
    static void Expect(string label, Action call) {
        try {
            call();
            Console.WriteLine("{0}: no error", label);
        } catch (EntryNotFoundException e) {
            Console.WriteLine("{0}: entry {1} {2} {3}", label, e.Code, e.CodeName, e.Member);
        } catch (ArclhaException e) {
            Console.WriteLine("{0}: code {1} {2}", label, e.Code, e.CodeName ?? "-");
        } catch (ObjectDisposedException) {
            Console.WriteLine("{0}: closed", label);
        } catch (ArgumentOutOfRangeException) {
            Console.WriteLine("{0}: out of range", label);
        }
    }

    public static int Main(string[] args) {
        string copy = args[0], text = args[1], source = args[2];
        Expect("open missing", () => Archive.Open(copy + ".absent"));
        Expect("open not an archive", () => Archive.Open(text));
        using (Archive archive = Archive.Open(copy)) {
            Expect("extract missing", () => archive.Extract("absent.txt", "."));
            Expect("index missing", () => archive.IndexOf("absent.txt"));
            Expect("entry out of range", () => { var e = archive[archive.Count]; });
            Expect("add read-only", () => archive.Add(source));
            Expect("delete read-only", () => archive.Delete("README.txt"));
            Console.WriteLine("contains: {0} {1}", archive.Contains("readme.TXT"),
                              archive.Contains("absent.txt"));
            archive.Close();
            Expect("use after close", () => { int n = archive.Count; });
        }
        using (Archive archive = Archive.Open(copy, true)) {
            Expect("delete missing", () => archive.Delete("absent.txt"));
            archive.Delete("README.txt");
            archive.Add(source, "docs");
            archive.Close();  // packs
        }
        using (Archive archive = Archive.Open(copy)) {
            foreach (EntryInfo entry in archive.Entries) Console.WriteLine(entry.Path);
        }
        return 0;
    }
}
