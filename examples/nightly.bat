@ECHO OFF
REM nightly.bat: packs every data file of the board, with the board down.
REM Each job is checked first by kestrum-check with the same options, then
REM packed. It ends with 0 when every job went through. A job that must
REM wait (75: another run holds the folder, or a node of the board wrote a
REM file; nothing of that job was changed) is not tried again here: the batch
REM file stops there with 75 and the jobs after it are left for the next run
REM (run it again later, by hand or by a second task). At the first job that
REM needs a person it stops with that job's own code. The jobs and options
REM are the board's choice: edit the CALL lines.
SET DATA=C:\BBS\
CALL :JOB U D:90
IF ERRORLEVEL 1 GOTO END
CALL :JOB M K D:30
IF ERRORLEVEL 1 GOTO END
CALL :JOB F
IF ERRORLEVEL 1 GOTO END
CALL :JOB B
IF ERRORLEVEL 1 GOTO END
CALL :JOB D
:END
EXIT /B %ERRORLEVEL%

:JOB
kestrum-check P%DATA% %*
IF ERRORLEVEL 1 GOTO CHECKED
kestrum P%DATA% %*
:CHECKED
IF ERRORLEVEL 76 GOTO LOOK
IF ERRORLEVEL 75 GOTO LATER
IF ERRORLEVEL 1 GOTO LOOK
EXIT /B 0
:LATER
ECHO kestrum %*: try again later (exit code 75)
EXIT /B 75
:LOOK
ECHO kestrum %*: stopped with exit code %ERRORLEVEL%: look before the board runs the next pack
EXIT /B %ERRORLEVEL%
