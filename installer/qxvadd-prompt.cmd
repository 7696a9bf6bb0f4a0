@echo off
rem A command prompt in which qxvadd-run can be typed: its folder first on
rem this prompt's PATH.
set "PATH=%~dp0;%PATH%"
title qxvadd-run
echo qxvadd-run is on this prompt's PATH: qxvadd-run --help lists its options.
cd /d "%USERPROFILE%"
