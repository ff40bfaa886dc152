{ Lists an archive, extracts one entry and shows the error of a missing one.
    sample ARCHIVE ENTRY OUTDIR
  Build: fpc -Mdelphi sample.dpr (or open it in Delphi). }
program sample;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  arclha;

var
  Handle: TArclhaHandle;
  Info: TArclhaEntryInfo;
  Code: Int32;
  I, Count: Integer;
  ArchivePath, EntryName, OutDir: AnsiString;

procedure Fail(const What: AnsiString; Code: Int32);
begin
  WriteLn(What, ' failed: ', Code, ' ', ArclhaResultName(Code));
  Halt(1);
end;

begin
  if ParamCount <> 3 then
  begin
    WriteLn('usage: sample ARCHIVE ENTRY OUTDIR');
    Halt(2);
  end;
  ArchivePath := AnsiString(ParamStr(1));
  EntryName := AnsiString(ParamStr(2));
  OutDir := AnsiString(ParamStr(3));

  Handle := nil;
  Code := ZipOpen(PAnsiChar(ArchivePath), @Handle, 0, nil);
  if Code <> ARCLHA_OK then
    Fail('ZipOpen', Code);

  Count := ArclhaEntryCount(Handle);
  WriteLn('entries: ', Count);
  for I := 0 to Count - 1 do
  begin
    Code := ArclhaReadEntry(Handle, I, Info);
    if Code <> ARCLHA_OK then
      Fail('ZipGetFileInfo', Code);
    WriteLn(Info.Directory + Info.Name, ' ', Info.OriginalSize, ' ', Info.PackedSize, ' ',
      ArclhaMethodName(Info.MethodDigit));
  end;

  Code := ZipExtractFile(Handle, PAnsiChar(EntryName), 0, PAnsiChar(OutDir), nil, 0, nil);
  if Code <> ARCLHA_OK then
    Fail('ZipExtractFile', Code);
  WriteLn('extracted ', EntryName);

  Code := ZipExtractFile(Handle, 'no such entry', 0, PAnsiChar(OutDir), nil, 0, nil);
  WriteLn('missing entry: ', Code, ' ', ArclhaResultName(Code));

  Code := ZipClose(Handle);
  if Code <> ARCLHA_OK then
    Fail('ZipClose', Code);
end.
