' Sample bootstrap template for background evaluations on Windows; an
' installation may supply its own. Sarvik fills in the question's texts and
' queues the filled script as a job. The job runner starts it with cscript,
' in the installation directory, with the arguments /background and
' /doctype:<document type>; what it prints is stored as the job's result and
' becomes the answer to later runs of the same question.
'
' The texts arrive percent-encoded (Sarvik queues no other), so the string
' literals below take them as they are; they reach Sarvik in a work file,
' never on a command line.
Option Explicit
Dim fso, shell, documentType, inputText, featuresText, workFile, stream, sensor

documentType = WScript.Arguments.Named.Item("doctype")
inputText = "||input||"
featuresText = "||features||"

Set fso = CreateObject("Scripting.FileSystemObject")
workFile = "Tools\Vantro\tmp\background-work-" & fso.GetTempName() & ".xml"
Set stream = fso.CreateTextFile(workFile, False)
stream.Write "<?xml version=""1.0"" encoding=""utf-8""?>" & vbLf & _
    "<work><document_type>" & documentType & "</document_type><input>" & inputText & _
    "</input><features>" & featuresText & "</features></work>" & vbLf
stream.Close

' Sarvik removes the work file when it is done with it.
Set shell = CreateObject("WScript.Shell")
Set sensor = shell.Exec("Tools\Vantro\Sarvik.exe sensor --background --work-file """ & workFile & """")
Do While Not sensor.StdOut.AtEndOfStream
    WScript.StdOut.Write sensor.StdOut.ReadAll()
Loop
Do While sensor.Status = 0
    WScript.Sleep 50
Loop
WScript.Quit sensor.ExitCode
