{ The Pascal TArclhaArchive class's error paths and its writing, one line a case (checked by
  pascal_sample.sh). Usage: pascal_errors SAMPLE_COPY NOT_AN_ARCHIVE SOURCE_FILE }
program pascal_errors;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  SysUtils, arclha;

type
  TCase = (cOpenMissing, cOpenText, cExtractMissing, cIndexMissing, cEntryRange, cAddReadOnly,
    cDeleteReadOnly, cUseAfterClose, cDeleteMissing);

const
  Labels: array[TCase] of string = ('open missing', 'open not an archive', 'extract missing',
    'index missing', 'entry out of range', 'add read-only', 'delete read-only',
    'use after close', 'delete missing');

var
  CopyPath, TextPath, SourcePath: AnsiString;
  Archive: TArclhaArchive;
  Info: TArclhaEntryInfo;
  I: Integer;

procedure Run(Which: TCase);
var
  Other: TArclhaArchive;
begin
  try
    case Which of
      cOpenMissing: TArclhaArchive.Open(CopyPath + '.absent').Free;
      cOpenText: TArclhaArchive.Open(TextPath).Free;
      cExtractMissing: Archive.Extract('absent.txt', '.');
      cIndexMissing: Archive.IndexOf('absent.txt');
      cEntryRange: Archive.Entry(Archive.Count);
      cAddReadOnly: Archive.Add(SourcePath);
      cDeleteReadOnly: Archive.Delete('README.txt');
      cUseAfterClose: Archive.Count;
      cDeleteMissing:
        begin
          Other := TArclhaArchive.Open(CopyPath, True);
          try
            Other.Delete('absent.txt');
          finally
            Other.Free;
          end;
        end;
    end;
    WriteLn(Labels[Which], ': no error');
  except
    on E: EArclhaEntryNotFound do
      WriteLn(Labels[Which], ': entry ', E.Code, ' ', E.CodeName, ' ', E.Member);
    on E: EArclhaError do
      WriteLn(Labels[Which], ': code ', E.Code, ' ', E.CodeName);
    on E: ERangeError do
      WriteLn(Labels[Which], ': out of range');
    on E: Exception do
      WriteLn(Labels[Which], ': closed');
  end;
end;

begin
  CopyPath := AnsiString(ParamStr(1));
  TextPath := AnsiString(ParamStr(2));
  SourcePath := AnsiString(ParamStr(3));
  Run(cOpenMissing);
  Run(cOpenText);
  Archive := TArclhaArchive.Open(CopyPath);
  try
    for I := Ord(cExtractMissing) to Ord(cDeleteReadOnly) do
      Run(TCase(I));
    WriteLn('contains: ', BoolToStr(Archive.Contains('readme.TXT'), 'True', 'False'), ' ',
      BoolToStr(Archive.Contains('absent.txt'), 'True', 'False'));
    Archive.Close;
    Run(cUseAfterClose);
  finally
    Archive.Free;
  end;
  Run(cDeleteMissing);

  Archive := TArclhaArchive.Open(CopyPath, True);
  try
    Archive.Delete('README.txt');
    Archive.Add(SourcePath, 'docs');
    Archive.Close; { packs }
  finally
    Archive.Free;
  end;
  Archive := TArclhaArchive.Open(CopyPath);
  try
    for I := 0 to Archive.Count - 1 do
    begin
      Info := Archive.Entry(I);
      WriteLn(Info.Directory + Info.Name);
    end;
  finally
    Archive.Free;
  end;
end.
