; Setup program of the QUOR Video Add Filter.
;
; On 64-bit Windows the x64 module goes to the 64-bit Program Files folder and
; is registered with the 64-bit regsvr32, the x86 module to Program Files (x86)
; with the 32-bit one; on 32-bit Windows the x86 module alone. The tool goes
; beside each module. Installing over an installed version first removes that
; version (its settings stay). A registration that fails undoes what this run
; did and stops the setup with the reason.
;
; The Start menu gets the filter's settings pages (the tool's --edit-defaults,
; one per word size), a command prompt with the tool on its PATH, the README
; and the install notes. On request (a check box, /PATH when silent, and kept
; on an upgrade) the tool's folder joins the user's own PATH; uninstalling
; takes out that entry alone. The last page says whether ffmpeg was found
; and what the tool does without it.
;
; Silent use:  setup.exe /S [/PATH]      exit code 0 installed, 2 not installed
;              uninstall.exe /S [/REMOVESETTINGS]
;
; The build passes: QX_VERSION (1.2.3), QX_OUTFILE, QX_ICON, QX_X86_DLL,
; QX_X86_TOOL, QX_X64_DLL, QX_X64_TOOL, QX_README, QX_INSTALL_TXT, QX_PROMPT.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; No file times in the setup program: the same inputs give the same bytes.
SetDateSave off

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include WinMessages.nsh

!define PRODUCT "QUOR Video Add Filter"
!define COMPANY "Quorvane Imaging, Inc."
!define FOLDER "QXVAdd"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QXVAdd"
!define SETTINGS_KEY "SOFTWARE\Quorvane Imaging, Inc.\DShow\Filters\Add"
!define CATEGORY_CLSID "{E526D606-22E7-494C-B81E-AC0A94BFE603}"
; The category under which the filter categories themselves are listed.
!define CATEGORY_LIST_CLSID "{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}"
!define STARTMENU "$SMPROGRAMS\${PRODUCT}"
!define LINK_SETTINGS "Filter settings"
!define LINK_SETTINGS64 "Filter settings (64-bit programs)"
!define LINK_SETTINGS32 "Filter settings (32-bit programs)"
!define LINK_PROMPT "qxvadd-run command prompt"
!define LINK_README "README"
!define LINK_INSTALL "Install notes and ffmpeg"
!define USER_ENVIRONMENT "Environment"

Name "${PRODUCT} ${QX_VERSION}"
OutFile "${QX_OUTFILE}"
BrandingText "${PRODUCT} ${QX_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${QX_VERSION}.0"
VIFileVersion "${QX_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QX_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${QX_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${QX_VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2001 ${COMPANY}"

!define MUI_ICON "${QX_ICON}"
!define MUI_UNICON "${QX_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
Var AddToPath     ; 1: the tool's folder joins the user's PATH
Var PathCheckbox
Var FfmpegNote    ; what the last page says of ffmpeg
!insertmacro MUI_PAGE_WELCOME
Page custom PathPage PathPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed. Its settings pages, a command prompt for qxvadd-run and the README are in the Start menu.$\r$\n$\r$\n$FfmpegNote"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "The filter and its files are removed. Its stored settings (and your own defaults of qxvadd-run) stay unless you tick them here. Click Uninstall to start."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var X86Dir        ; where the x86 module goes (the only one on 32-bit Windows)
Var Message

; ---------------------------------------------------------------------------
; regsvr32 of one word size, its exit code in $0 (-1: it did not start). The
; code says what went wrong; with /s regsvr32 shows nothing itself.

!macro Regsvr32 WIDTH FLAGS DLL
    ClearErrors
    StrCpy $0 ""
!if ${WIDTH} == 64
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${EnableX64FSRedirection}
!else
    ${If} ${RunningX64}
        ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${Else}
        ExecWait '"$SYSDIR\regsvr32.exe" /s ${FLAGS} "${DLL}"' $0
    ${EndIf}
!endif
    ${If} ${Errors}
        StrCpy $0 -1 ; regsvr32 did not start
    ${EndIf}
!macroend

; $0: regsvr32's exit code; leaves in $Message why it failed.
!macro DescribeRegsvr32 DLL WHAT
    ${Select} $0
    ${Case} -1
        StrCpy $Message "regsvr32 could not be started for ${DLL}"
    ${Case} 3
        StrCpy $Message "Windows could not load ${DLL}"
    ${Case} 4
        StrCpy $Message "${DLL} has no ${WHAT} entry point"
    ${Case} 5
        StrCpy $Message "${WHAT} of ${DLL} failed"
    ${CaseElse}
        StrCpy $Message "regsvr32 failed on ${DLL} (exit code $0)"
    ${EndSelect}
!macroend

!macro RemoveInstalledFiles
    SetOutPath "$TEMP" ; a folder in use as the current one cannot go
    Delete "$X86Dir\QXVAdd.dll"
    Delete "$X86Dir\qxvadd-run.exe"
    ${If} ${RunningX64}
        Delete "$INSTDIR\QXVAdd.dll"
        Delete "$INSTDIR\qxvadd-run.exe"
    ${EndIf}
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\INSTALL.txt"
    Delete "$INSTDIR\qxvadd-prompt.cmd"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$X86Dir"
    RMDir "$INSTDIR"
!macroend

; The product line's filter category goes once no filter is left in it (the
; modules' unregistration leaves it), in each registry view.
!macro RemoveEmptyCategoryFunction PREFIX
Function ${PREFIX}RemoveEmptyCategory
    EnumRegKey $1 HKCR "CLSID\${CATEGORY_CLSID}\Instance" 0
    ${If} $1 == ""
        DeleteRegKey HKCR "CLSID\${CATEGORY_CLSID}"
        DeleteRegKey HKCR "CLSID\${CATEGORY_LIST_CLSID}\Instance\${CATEGORY_CLSID}"
    ${EndIf}
FunctionEnd
!macroend
!insertmacro RemoveEmptyCategoryFunction ""
!insertmacro RemoveEmptyCategoryFunction un.

!macro RemoveEmptyCategories PREFIX
    Call ${PREFIX}RemoveEmptyCategory
    ${If} ${RunningX64}
        SetRegView 32
        Call ${PREFIX}RemoveEmptyCategory
        SetRegView 64
    ${EndIf}
!macroend

; The Start menu's links, by name: whatever else the folder holds stays.
!macro RemoveLinks
    Delete "${STARTMENU}\${LINK_SETTINGS}.lnk"
    Delete "${STARTMENU}\${LINK_SETTINGS64}.lnk"
    Delete "${STARTMENU}\${LINK_SETTINGS32}.lnk"
    Delete "${STARTMENU}\${LINK_PROMPT}.lnk"
    Delete "${STARTMENU}\${LINK_README}.lnk"
    Delete "${STARTMENU}\${LINK_INSTALL}.lnk"
    RMDir "${STARTMENU}"
!macroend

; ---------------------------------------------------------------------------
; The user's PATH (HKCU\Environment), edited entry by entry: the other
; entries, their order and the value's unexpanded form stay as they were.
; NSIS strings hold NSIS_MAX_STRLEN characters: a longer PATH could not be
; read whole, so it is left alone and the user told what to do.

; $R0: a PATH value, $R1: a folder. Leaves in $R2 the value without the
; entries naming that folder (any case, with or without a final backslash or
; quotes).
!macro PathWithoutFunction PREFIX
Function ${PREFIX}PathWithout
    StrCpy $R2 ""
    StrCpy $R3 ""   ; the entry being read
    StrCpy $R4 0    ; position in $R0
    StrCpy $R6 0    ; entries kept
    ${Do}
        StrCpy $R5 $R0 1 $R4
        ${If} $R5 == ";"
        ${OrIf} $R5 == ""
            ${If} $R3 != $R1
            ${AndIf} $R3 != "$R1\"
            ${AndIf} $R3 != "$\"$R1$\""
            ${AndIf} $R3 != "$\"$R1\$\""
                ${If} $R6 == 0
                    StrCpy $R2 $R3
                ${Else}
                    StrCpy $R2 "$R2;$R3"
                ${EndIf}
                IntOp $R6 $R6 + 1
            ${EndIf}
            StrCpy $R3 ""
            ${IfThen} $R5 == "" ${|} ${ExitDo} ${|}
        ${Else}
            StrCpy $R3 "$R3$R5"
        ${EndIf}
        IntOp $R4 $R4 + 1
    ${Loop}
FunctionEnd
!macroend
!insertmacro PathWithoutFunction ""
!insertmacro PathWithoutFunction un.

; Reads the user's PATH into $R0. $R7 is 1 when the value is there but
; cannot be read whole (longer than these strings, or not text), else 0; an
; absent value reads as empty.
!macro ReadUserPathFunction PREFIX
Function ${PREFIX}ReadUserPath
    StrCpy $R7 0
    ClearErrors
    ReadRegStr $R0 HKCU "${USER_ENVIRONMENT}" "Path"
    ${IfNot} ${Errors}
        StrLen $R3 $R0
        IntOp $R3 $R3 + 1
        ${If} $R3 >= ${NSIS_MAX_STRLEN}
            StrCpy $R7 1 ; perhaps cut short
        ${EndIf}
        Return
    ${EndIf}
    ; Absent, or there and unreadable: the value's name tells.
    StrCpy $R0 ""
    StrCpy $R4 0
    ${Do}
        ClearErrors
        EnumRegValue $R5 HKCU "${USER_ENVIRONMENT}" $R4
        ${If} ${Errors}
        ${OrIf} $R5 == ""
            ${ExitDo}
        ${EndIf}
        ${If} $R5 == "Path"
            StrCpy $R7 1
            ${ExitDo}
        ${EndIf}
        IntOp $R4 $R4 + 1
    ${Loop}
FunctionEnd
!macroend
!insertmacro ReadUserPathFunction ""
!insertmacro ReadUserPathFunction un.

!macro AnnounceEnvironment
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; Adds $INSTDIR to the user's PATH unless it is there; records the entry as
; this setup's, for the uninstaller, only when it added it.
Function AddToUserPath
    Call ReadUserPath
    ${If} $R7 == 1
        Goto too_long
    ${EndIf}
    StrCpy $R1 "$INSTDIR"
    Call PathWithout
    ${If} $R2 != $R0
        DetailPrint "$INSTDIR is on your PATH already"
        Return
    ${EndIf}
    StrLen $R3 $R0
    StrLen $R4 $INSTDIR
    IntOp $R3 $R3 + $R4
    IntOp $R3 $R3 + 2 ; the separator and the string's end
    ${If} $R3 >= ${NSIS_MAX_STRLEN}
        Goto too_long
    ${EndIf}
    ${If} $R0 == ""
        StrCpy $R0 "$INSTDIR"
    ${ElseIf} $R0 != ""
        StrCpy $R5 $R0 1 -1
        ${If} $R5 == ";"
            StrCpy $R0 "$R0$INSTDIR"
        ${Else}
            StrCpy $R0 "$R0;$INSTDIR"
        ${EndIf}
    ${EndIf}
    WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" $R0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UserPath" "$INSTDIR"
    DetailPrint "Added $INSTDIR to your PATH"
    !insertmacro AnnounceEnvironment
    Return
too_long:
    MessageBox MB_OK|MB_ICONEXCLAMATION "Your PATH is too long for this setup to change it safely. Add $INSTDIR to it yourself to type qxvadd-run in any command prompt." /SD IDOK
    DetailPrint "Your PATH is too long to be changed here: $INSTDIR was not added"
FunctionEnd

; Takes the entry this setup added out of the user's PATH.
Function un.RemoveFromUserPath
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "UserPath"
    ${If} $R1 == ""
        Return
    ${EndIf}
    Call un.ReadUserPath
    ${If} $R7 == 1
        DetailPrint "Your PATH is too long to be changed here: take $R1 out of it yourself"
        Return
    ${EndIf}
    Call un.PathWithout
    ${If} $R2 == $R0
        Return
    ${EndIf}
    ${If} $R2 == ""
        DeleteRegValue HKCU "${USER_ENVIRONMENT}" "Path"
    ${Else}
        WriteRegExpandStr HKCU "${USER_ENVIRONMENT}" "Path" $R2
    ${EndIf}
    DetailPrint "Took $R1 out of your PATH"
    !insertmacro AnnounceEnvironment
FunctionEnd

; ---------------------------------------------------------------------------
; Setup

Function .onInit
    ${If} ${RunningX64}
        SetRegView 64
        StrCpy $INSTDIR "$PROGRAMFILES64\${FOLDER}"
        StrCpy $X86Dir "$PROGRAMFILES32\${FOLDER}"
    ${Else}
        StrCpy $INSTDIR "$PROGRAMFILES\${FOLDER}"
        StrCpy $X86Dir "$INSTDIR"
    ${EndIf}
    SetShellVarContext all
    ; The PATH entry: asked for, or kept from the installed version.
    StrCpy $AddToPath 0
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "UserPath"
    ${If} $1 != ""
        StrCpy $AddToPath 1
    ${EndIf}
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/PATH" $2
    ${IfNot} ${Errors}
        StrCpy $AddToPath 1
    ${EndIf}
FunctionEnd

Function PathPage
    !insertmacro MUI_HEADER_TEXT "The command qxvadd-run" "Where it can be typed"
    nsDialogs::Create 1018
    Pop $0
    ${If} $0 == error
        Abort
    ${EndIf}
    ${NSD_CreateLabel} 0 0 100% 48u "The Start menu gets a command prompt in which qxvadd-run can be typed. To type it in every command prompt you open, setup can add its folder, $INSTDIR, to your PATH (yours alone, not the machine's). Uninstalling takes it out again and leaves the rest of your PATH as it is."
    Pop $0
    ${NSD_CreateCheckbox} 0 56u 100% 12u "&Add the folder of qxvadd-run to my PATH"
    Pop $PathCheckbox
    ${If} $AddToPath == 1
        ${NSD_Check} $PathCheckbox
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function PathPageLeave
    ${NSD_GetState} $PathCheckbox $0
    ${If} $0 == ${BST_CHECKED}
        StrCpy $AddToPath 1
    ${Else}
        StrCpy $AddToPath 0
    ${EndIf}
FunctionEnd

; What the last page and the log say of ffmpeg, found the way the tool finds
; it (beside the tool or on the PATH).
Function DescribeFfmpeg
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\ffmpeg.exe"
        StrCpy $0 "$INSTDIR\ffmpeg.exe"
    ${Else}
        SearchPath $0 "ffmpeg.exe"
    ${EndIf}
    ${If} ${Errors}
        StrCpy $FfmpegNote "ffmpeg was not found on the PATH. Without it qxvadd-run reads uncompressed AVI files itself and other videos through the decoders Windows has, and writes uncompressed AVI files and PNG pictures only: .mp4, .mkv, .mov and .webm outputs, and the sound, need ffmpeg. To use it, put ffmpeg.exe and ffprobe.exe (a Windows build of ffmpeg) in a folder on the PATH or beside qxvadd-run.exe in $INSTDIR, or give qxvadd-run --ffmpeg PATH."
    ${Else}
        StrCpy $FfmpegNote "ffmpeg was found ($0): qxvadd-run decodes every video it reads and writes .mp4, .mkv, .mov and .webm with it, with the sound."
    ${EndIf}
FunctionEnd

; An installed version (this one or another) is removed first by its own
; uninstaller, which keeps the settings; then nothing of it can linger.
Function RemovePreviousVersion
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $1 == ""
    ${OrIfNot} ${FileExists} "$1\uninstall.exe"
        Return
    ${EndIf}
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
    DetailPrint "Removing the installed version $2 from $1"
    ClearErrors
    ExecWait '"$1\uninstall.exe" /S _?=$1' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
        DetailPrint "The installed version's uninstaller failed ($0); installing over it"
    ${EndIf}
    Delete "$1\uninstall.exe"
    RMDir "$1"
FunctionEnd

; Undoes this run after a failed registration (including a registration that
; stopped halfway) and stops with the reason.
Function FailRegistration
    DetailPrint "$Message"
    ${If} ${RunningX64}
        !insertmacro Regsvr32 64 /u "$INSTDIR\QXVAdd.dll"
    ${EndIf}
    !insertmacro Regsvr32 32 /u "$X86Dir\QXVAdd.dll"
    !insertmacro RemoveEmptyCategories ""
    !insertmacro RemoveInstalledFiles
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} was not installed.$\r$\n$\r$\n$Message." /SD IDOK
    DetailPrint "${PRODUCT} was not installed"
    SetErrorLevel 2
    Abort
FunctionEnd

Section "Install"
    Call RemovePreviousVersion

    SetOutPath "$X86Dir"
    File "/oname=QXVAdd.dll" "${QX_X86_DLL}"
    File "/oname=qxvadd-run.exe" "${QX_X86_TOOL}"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR"
        File "/oname=QXVAdd.dll" "${QX_X64_DLL}"
        File "/oname=qxvadd-run.exe" "${QX_X64_TOOL}"
    ${EndIf}
    SetOutPath "$INSTDIR"
    File "/oname=README.txt" "${QX_README}"
    File "/oname=INSTALL.txt" "${QX_INSTALL_TXT}"
    File "/oname=qxvadd-prompt.cmd" "${QX_PROMPT}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    DetailPrint "Registering $X86Dir\QXVAdd.dll"
    !insertmacro Regsvr32 32 "" "$X86Dir\QXVAdd.dll"
    ${If} $0 != 0
        !insertmacro DescribeRegsvr32 "$X86Dir\QXVAdd.dll" DllRegisterServer
        Call FailRegistration
    ${EndIf}
    ${If} ${RunningX64}
        DetailPrint "Registering $INSTDIR\QXVAdd.dll"
        !insertmacro Regsvr32 64 "" "$INSTDIR\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$INSTDIR\QXVAdd.dll" DllRegisterServer
            Call FailRegistration
        ${EndIf}
    ${EndIf}

    ; Programs and Features
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${QX_VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QXVAdd.dll,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocationX86" "$X86Dir"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
    ${If} $X86Dir != $INSTDIR
        ${GetSize} "$X86Dir" "/S=0K" $4 $2 $3
        IntOp $1 $1 + $4
    ${EndIf}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $1

    ; The Start menu, once the filter is registered.
    CreateDirectory "${STARTMENU}"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR"
        CreateShortCut "${STARTMENU}\${LINK_SETTINGS64}.lnk" "$INSTDIR\qxvadd-run.exe" "--edit-defaults" \
            "$INSTDIR\QXVAdd.dll" 0 SW_SHOWNORMAL "" "The filter's settings for 64-bit programs"
        SetOutPath "$X86Dir"
        CreateShortCut "${STARTMENU}\${LINK_SETTINGS32}.lnk" "$X86Dir\qxvadd-run.exe" "--edit-defaults" \
            "$X86Dir\QXVAdd.dll" 0 SW_SHOWNORMAL "" "The filter's settings for 32-bit programs"
    ${Else}
        SetOutPath "$INSTDIR"
        CreateShortCut "${STARTMENU}\${LINK_SETTINGS}.lnk" "$INSTDIR\qxvadd-run.exe" "--edit-defaults" \
            "$INSTDIR\QXVAdd.dll" 0 SW_SHOWNORMAL "" "The filter's settings"
    ${EndIf}
    SetOutPath "$INSTDIR"
    CreateShortCut "${STARTMENU}\${LINK_PROMPT}.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\qxvadd-prompt.cmd"' \
        "$SYSDIR\cmd.exe" 0 SW_SHOWNORMAL "" "A command prompt in which qxvadd-run can be typed"
    CreateShortCut "${STARTMENU}\${LINK_README}.lnk" "$INSTDIR\README.txt"
    CreateShortCut "${STARTMENU}\${LINK_INSTALL}.lnk" "$INSTDIR\INSTALL.txt"

    ${If} $AddToPath == 1
        Call AddToUserPath
    ${EndIf}
    Call DescribeFfmpeg
    DetailPrint "$FfmpegNote"
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Section "-un.Filter"
    ReadRegStr $X86Dir HKLM "${UNINSTALL_KEY}" "InstallLocationX86"
    ${If} $X86Dir == ""
        StrCpy $X86Dir $INSTDIR
        ${If} ${RunningX64}
            StrCpy $X86Dir "$PROGRAMFILES32\${FOLDER}"
        ${EndIf}
    ${EndIf}

    ${If} ${RunningX64}
    ${AndIf} ${FileExists} "$INSTDIR\QXVAdd.dll"
        DetailPrint "Unregistering $INSTDIR\QXVAdd.dll"
        !insertmacro Regsvr32 64 /u "$INSTDIR\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$INSTDIR\QXVAdd.dll" DllUnregisterServer
            DetailPrint "$Message"
        ${EndIf}
    ${EndIf}
    ${If} ${FileExists} "$X86Dir\QXVAdd.dll"
        DetailPrint "Unregistering $X86Dir\QXVAdd.dll"
        !insertmacro Regsvr32 32 /u "$X86Dir\QXVAdd.dll"
        ${If} $0 != 0
            !insertmacro DescribeRegsvr32 "$X86Dir\QXVAdd.dll" DllUnregisterServer
            DetailPrint "$Message"
        ${EndIf}
    ${EndIf}

    !insertmacro RemoveEmptyCategories un.

    !insertmacro RemoveLinks
    Call un.RemoveFromUserPath
    !insertmacro RemoveInstalledFiles
SectionEnd

Section /o "un.Stored settings of the filter" SecSettings
    DetailPrint "Removing the stored settings"
    Call un.RemoveSettings
    ${If} ${RunningX64}
        SetRegView 32
        Call un.RemoveSettings
        SetRegView 64
    ${EndIf}
    ; The own defaults of the user who uninstalls (qxvadd-run --edit-defaults
    ; keeps them there when the filter's cannot be stored).
    SetShellVarContext current
    Delete "$APPDATA\${FOLDER}\defaults.ini"
    RMDir "$APPDATA\${FOLDER}"
    SetShellVarContext all
SectionEnd

; Last, so that the entry in Programs and Features goes when all else has gone.
Section "-un.Entry"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.RemoveSettings
    DeleteRegKey HKLM "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc.\DShow\Filters"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc.\DShow"
    DeleteRegKey /ifempty HKLM "SOFTWARE\Quorvane Imaging, Inc."
FunctionEnd

Function un.onInit
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
    SetShellVarContext all
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/REMOVESETTINGS" $2
    ${IfNot} ${Errors}
        SectionSetFlags ${SecSettings} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
