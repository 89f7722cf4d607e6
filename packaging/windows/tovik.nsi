; The Windows installer: a per-user installation (no administrator needed, and the program
; directory stays writable, as the family keeps logs, settings and the interface file there),
; Start menu entries for Tovik and the console, an optional start at log-on, and an uninstaller.
; scripts/windows-package.sh passes VERSION, PROGRAMS (the folder of the three programs), ICON
; and OUTFILE.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "Tovik"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Tovik"
InstallDirRegKey HKCU "Software\Tovik" "Install folder"
ShowInstDetails show

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tovik"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tovik, qen and upkeep" SectionPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\tovik.exe"
  File "${PROGRAMS}\qen.exe"
  File "${PROGRAMS}\upkeep.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Tovik" "Install folder" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tovik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tovik developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovik.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "The qen SDK for mingw-w64 (C and C++)" SectionSdk
  ; Headers, libqen.a, qen.dll with its import library, and the CMake and pkg-config files.
  SetOutPath "$INSTDIR\sdk"
  File /r "${SDK}\*.*"
  SetOutPath "$INSTDIR"
SectionEnd

Section "Start menu entries" SectionStartMenu
  CreateDirectory "$SMPROGRAMS\Tovik"
  CreateShortcut "$SMPROGRAMS\Tovik\Tovik.lnk" "$INSTDIR\tovik.exe"
  CreateShortcut "$SMPROGRAMS\Tovik\Tovik console.lnk" "$INSTDIR\qen.exe" "console"
  CreateShortcut "$SMPROGRAMS\Tovik\Uninstall Tovik.lnk" "$INSTDIR\uninstall.exe"
SectionEnd

Section /o "Start Tovik at log-on" SectionLogOn
  WriteRegStr HKCU "${RUN_KEY}" "Tovik" '"$INSTDIR\tovik.exe"'
SectionEnd

; The programs and everything the installer made go; what the family wrote into the program
; directory (settings, logs, the interface file) stays, and with it the folder.
Section "Uninstall"
  Delete "$INSTDIR\tovik.exe"
  Delete "$INSTDIR\qen.exe"
  Delete "$INSTDIR\upkeep.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /r "$INSTDIR\sdk"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tovik\Tovik.lnk"
  Delete "$SMPROGRAMS\Tovik\Tovik console.lnk"
  Delete "$SMPROGRAMS\Tovik\Uninstall Tovik.lnk"
  RMDir "$SMPROGRAMS\Tovik"
  DeleteRegValue HKCU "${RUN_KEY}" "Tovik"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Tovik"
SectionEnd
