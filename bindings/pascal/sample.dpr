{ Lists an archive, extracts one entry and shows the error of a missing one.
    sample ARCHIVE ENTRY OUTDIR
  Build: fpc -Mdelphi sample.dpr on Windows (or open it in Delphi); on Linux
  fpc -Mdelphi -Fl<folder of libarclha.so> sample.dpr. }
program sample;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, arclha;

var
  Archive: TArclhaArchive;
  Info: TArclhaEntryInfo;
  I: Integer;
  EntryName, OutDir: AnsiString;

begin
  if ParamCount <> 3 then
  begin
    WriteLn('usage: sample ARCHIVE ENTRY OUTDIR');
    Halt(2);
  end;
  EntryName := AnsiString(ParamStr(2));
  OutDir := AnsiString(ParamStr(3));
  try
    Archive := TArclhaArchive.Open(AnsiString(ParamStr(1)));
    try
      WriteLn('entries: ', Archive.Count);
      for I := 0 to Archive.Count - 1 do
      begin
        Info := Archive.Entry(I);
        WriteLn(Info.Directory + Info.Name, ' ', Info.OriginalSize, ' ', Info.PackedSize, ' ',
          ArclhaMethodName(Info.MethodDigit));
      end;

      Archive.Extract(EntryName, OutDir);
      WriteLn('extracted ', EntryName);

      try
        Archive.Extract('no such entry', OutDir);
      except
        on E: EArclhaEntryNotFound do
          WriteLn('missing entry: ', E.Code, ' ', E.CodeName);
      end;
      Archive.Close;
    finally
      Archive.Free;
    end;
  except
    on E: EArclhaError do
    begin
      WriteLn(E.FunctionName, ' failed: ', E.Code, ' ', E.CodeName);
      Halt(1);
    end;
  end;
end.
