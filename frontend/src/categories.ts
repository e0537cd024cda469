// The categories a group can be given. The editor offers them in this order; the CSV sheet maps
// each id to the agency's number, and a draft request carries the chosen id. The labels read the
// same in every interface language.

export interface CategoryOption {
  readonly id: string;
  readonly label: string;
}

export const CATEGORY_OPTIONS: readonly CategoryOption[] = [
  { id: 'auto', label: 'Auto (Smart Detection)' },
  { id: 'holidays', label: 'Holidays & Celebrations (Праздники)' },
  { id: 'animals', label: 'Animals (Животные)' },
  { id: 'buildings', label: 'Buildings & Architecture (Здания)' },
  { id: 'business', label: 'Business & Finance (Бизнес)' },
  { id: 'drinks', label: 'Drinks & Beverages (Напитки)' },
  { id: 'environment', label: 'Environment & Ecology (Экология)' },
  { id: 'emotions', label: 'States of Mind & Feelings (Эмоции)' },
  { id: 'food', label: 'Food & Cooking (Еда)' },
  { id: 'graphic_resources', label: 'Graphic Resources & Backgrounds (Графика)' },
  { id: 'hobbies', label: 'Hobbies & Leisure (Хобби и Досуг)' },
  { id: 'industry', label: 'Industry & Craft (Промышленность)' },
  { id: 'landscapes', label: 'Landscapes & Nature (Пейзажи)' },
  { id: 'lifestyle', label: 'Lifestyle & Culture (Образ жизни)' },
  { id: 'people', label: 'People & Portraits (Люди)' },
  { id: 'plants', label: 'Plants & Flowers (Растения)' },
  { id: 'religion', label: 'Culture & Religion (Культура)' },
  { id: 'science', label: 'Science & Medical (Наука)' },
  { id: 'social_issues', label: 'Social Issues (Социальные темы)' },
  { id: 'sports', label: 'Sports & Fitness (Спорт)' },
  { id: 'technology', label: 'Technology & Computing (Технологии)' },
  { id: 'transport', label: 'Transport & Vehicles (Транспорт)' },
  { id: 'travel', label: 'Travel & Vacations (Путешествия)' },
];

/** True when `id` names one of the offered categories. */
export function isCategoryOption(id: unknown): id is string {
  return typeof id === 'string' && CATEGORY_OPTIONS.some((option) => option.id === id);
}
