/* Fewer sections for stub.exe (used with -T; the INSERT keeps the linker's
   own script and only adds this statement in front of its .data).

   Every section of a PE file is padded to 512 bytes on disk, and GNU ld
   gives the run-time's small tables sections of their own: .tls (8 bytes),
   .CRT (about 50) and .eh_frame. Here they become part of .data, which is
   writable, initialised data as they are; nothing finds them by section
   name (the loader reaches the TLS template through the TLS directory, the
   run-time its initialiser tables through the symbols around them).

   - TLS template first, so that it starts the section: code that addresses
     thread-local data relative to its section's start (SECREL32) still
     finds it there. .tls$AAA opens it and .tls$ZZZ closes it, as the TLS
     directory's start and end symbols need.
   - The run-time's tables (.CRT$X?A ... .CRT$X?Z: initialisers, TLS
     callbacks, terminators), sorted by name: each table lies between its
     own A and Z markers, as in a separate section.
   - .eh_frame: the program unwinds nothing (built without exceptions; the
     library's throw points end the run instead), no unwinder is linked in,
     and the stub is linked without the start-up objects (crtbegin and
     crtend) that would register these tables, so all of them are left out
     (the prebuilt run-time objects' unwind entries). */
SECTIONS
{
  .data BLOCK(__section_alignment__) :
  {
    KEEP (*(.tls$AAA))
    KEEP (*(.tls))
    KEEP (*(.tls$))
    KEEP (*(SORT_BY_NAME(.tls$*)))
    KEEP (*(.tls$ZZZ))
    *(.data)
    *(.data2)
    *(SORT_BY_NAME(.data$*))
    KEEP (*(.jcr))
    KEEP (*(SORT_BY_NAME(.CRT$*)))
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
  }
}
INSERT BEFORE .data;
