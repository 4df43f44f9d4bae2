// The q35 sample board's own description of its xHCI controller (QEMU's
// qemu-xhci at 0:14.0), the scope board 14's port tables extend:
// \_SB.PCI0.XHC and its root hub RHUB (ACPI 6.5, 6.1.1 _ADR; 9.14).
//
// q35's DSDT already names every function on its root bus (here SA0, with
// the same _ADR); Linux binds the device that reports itself present with
// _STA over one without, so it takes XHC.
DefinitionBlock ("", "SSDT", 2, "QVLN", "Q35XHCI", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)

    Scope (\_SB.PCI0)
    {
        Device (XHC)
        {
            Name (_ADR, 0x00140000)  // device 0x14, function 0
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)  // present, enabled, shown, functioning
            }
            Device (RHUB)
            {
                Name (_ADR, Zero)
            }
        }
    }
}
