  ; The data folder, for the administrators alone: SYSTEM and Administrators change it, users only read.
  ; A folder an earlier version made inherited ProgramData's rights, which let users add files; the program
  ; refuses to work with such a folder, so its rights are set anew here.
  CreateDirectory "$COMMONAPPDATA\FixWarden"
  nsExec::Exec '"$SYSDIR\icacls.exe" "$COMMONAPPDATA\FixWarden" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /T /C /Q'
  Pop $0
