  ; The data folder: registry backups, restored files, settings, reports. Kept unless the user asks.
  IfSilent fw_keep_data
  IfFileExists "$COMMONAPPDATA\FixWarden\*.*" 0 fw_keep_data
  MessageBox MB_YESNO|MB_ICONQUESTION "Remove FixWarden's registry backups, restored files, settings and reports in $COMMONAPPDATA\FixWarden as well?$\n$\nThe registry backups are what lets you undo a registry repair." /SD IDNO IDNO fw_keep_data
  RMDir /r "$COMMONAPPDATA\FixWarden"
  fw_keep_data:
