/* The firmware's writable globals, gathered so that the virtual board can
   restore them to their power-on values as the chip's reset handler does:
   the initialised ones from an image taken before anything ran, the rest to
   zero. Added to the default host link script. */
SECTIONS
{
  .zelvik3_fw_data : {
    __zelvik3_fw_data_start = .;
    *libzelvik3_fw.a:*(.data .data.* .gnu.linkonce.d.*)
    __zelvik3_fw_data_end = .;
  }
}
INSERT AFTER .data;
SECTIONS
{
  .zelvik3_fw_bss (NOLOAD) : {
    __zelvik3_fw_bss_start = .;
    *libzelvik3_fw.a:*(.bss .bss.* .gnu.linkonce.b.* COMMON)
    __zelvik3_fw_bss_end = .;
  }
}
INSERT AFTER .bss;
