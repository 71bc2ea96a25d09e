// The page's glyphs, each a 24-unit line drawing named by its glyph name. Their box sizes
// come from the style sheet.
export {
  Archive as ArchiveGlyph,
  CalendarDays as CalendarDaysGlyph,
  Check as CheckGlyph,
  ChevronDown as ChevronDownGlyph,
  Circle as CircleGlyph,
  CircleCheck as CircleCheckGlyph,
  Database as DatabaseGlyph,
  Ellipsis as EllipsisGlyph,
  Flag as FlagGlyph,
  Inbox as InboxGlyph,
  LayoutGrid as LayoutGridGlyph,
  LifeBuoy as LifeBuoyGlyph,
  Pencil as PencilGlyph,
  Plus as PlusGlyph,
  ScrollText as ScrollTextGlyph,
  Search as SearchGlyph,
  ShieldCheck as ShieldCheckGlyph,
  Sparkles as SparklesGlyph,
  Trash2 as Trash2Glyph,
  X as XGlyph,
} from 'lucide-react';
